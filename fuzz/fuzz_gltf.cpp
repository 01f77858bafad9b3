// Feeds arbitrary bytes (glTF text or .glb) to gltf2ksn's conversion: every
// input must end in a converted scene or a reason, without reading or writing
// outside a buffer, and leave no counted block behind. Only buffers and
// pictures inside the input are read, never files.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/memory.h"
#include "fuzz_support.h"
#include "gltf_convert.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    GltfOptions options;
    options.external_files = false;
    const int32_t blocks = memory_blocks();
    GltfConversion out;
    std::string error;
    if (!gltf_convert(data, size, "", "scene", options, out, error) && error.empty()) std::abort();
    gltf_conversion_free(out);
    fuzz_check_blocks(blocks);
    return 0;
}
