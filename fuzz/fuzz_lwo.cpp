// Feeds arbitrary bytes to the LightWave object reader from memory: whatever
// the chunk sizes and counts say, the reader must stay inside the data, and
// every object it returns must keep its indices inside its arrays.
#include <cstdint>
#include <cstdlib>

#include "core/memory.h"
#include "core/mstream.h"
#include "lightwave/lwo.h"

namespace {

void check(const KobObject *o) {
    for (int32_t i = 0; i < o->numsurface; ++i) {
        const KobSurface &s = o->surfaces[i];
        if (s.material < 0 || s.material >= o->nummaterial) std::abort();
        const int used = (s.flags & KOB_DOT) ? 1 : (s.flags & KOB_LINE) ? 2 : 3;
        for (int c = 0; c < used; ++c)
            if (s.vertex[c] < 0 || s.vertex[c] >= o->numvertex) std::abort();
    }
    for (int32_t i = 0; i < o->nummaterial; ++i) {
        const KobMaterial &m = o->materials[i];
        if ((m.flags & (KOB_TEXTURE | KOB_ENVMAP)) && (m.texture < 0 || m.texture >= o->numtexture)) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    lwo_verbose = 0;
    memory_set_block_limit(64u << 20);
    if (size > UINT32_MAX) return 0;
    MemStream *stream = mstream_from_memory(data, static_cast<uint32_t>(size));
    if (stream == nullptr) return 0;
    KobObject *object = lwo_read(stream);
    mstream_close(stream);
    if (object != nullptr) check(object);
    kob_free(object);
    return 0;
}
