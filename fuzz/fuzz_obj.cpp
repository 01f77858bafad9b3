// Feeds arbitrary bytes to the OBJ and MTL readers of obj2kob: whatever the
// text says, they must stay inside it, and a model that reads (and what
// --object keeps of it) must index only what it holds.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "obj_read.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) { return fuzz_start(false); }

namespace {

void check(const ObjModel &model) {
    const auto vertices = static_cast<int32_t>(model.positions.size());
    const auto materials = static_cast<int32_t>(model.uses.size());
    for (const KobSurface &s : model.surfaces) {
        const int corners = s.flags == KOB_DOT ? 1 : s.flags == KOB_LINE ? 2 : 3;
        for (int k = 0; k < corners; ++k)
            if (s.vertex[k] < 0 || s.vertex[k] >= vertices) std::abort();
        if (s.material < 0 || s.material >= materials) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // The first byte's low bit asks for an object named "a".
    const bool choose = size > 0 && (data[0] & 1) != 0;
    ObjModel model;
    if (obj_read(ByteView(data, size), choose ? "a" : nullptr, model)) {
        check(model);
        if (choose && obj_select(model)) check(model);
    }
    std::vector<MtlMaterial> materials;
    std::string error;
    (void)mtl_read(ByteView(data, size), materials, error);
    return 0;
}
