/*
 * Builds a glTF 2.0 document in memory and writes its binary data, alone or inside a .glb. The
 * gltf_add functions append to the JSON root and to the chunk list, and return the index by which
 * later JSON refers to the new item. gltf_add_view adds one chunk per view, so a view's index also
 * finds its chunk, and bin_size is the running offset. gltf_finish comes after the last addition
 * because it records the final bin_size; its text is what gltf_write_glb takes.
 */
#include "gltf_document.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>

#include "core/memory.h"

namespace {

constexpr uint8_t ZEROS[4] = {0, 0, 0, 0};

// Rounds up to a multiple of 4: 5 gives 8, while 0 and 8 stay as they are.
std::size_t padded(std::size_t size) { return (size + 3) / 4 * 4; }

// A file name as a relative URI: every byte but letters, digits and "-._~"
// written as %XX.
std::string uri_of(const std::string &name) {
    static constexpr char HEX[] = "0123456789ABCDEF";
    std::string uri;
    for (const char c : name) {
        // Unsigned, because a negative char would give a bad index into HEX; a space (0x20)
        // becomes %20.
        const auto b = static_cast<unsigned char>(c);
        // strchr also matches the terminating zero, so a zero byte has to be excluded first.
        if ((b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') ||
            (b != 0 && std::strchr("-._~", b) != nullptr)) {
            uri += c;
        } else {
            uri += '%';
            uri += HEX[b >> 4];
            uri += HEX[b & 15];
        }
    }
    return uri;
}

// Stores the lowest byte first whatever the host's byte order, as the .glb format requires.
void put_u32(uint8_t *at, uint32_t v) {
    for (int k = 0; k < 4; ++k) at[k] = static_cast<uint8_t>(v >> (8 * k));
}

}  // namespace

void *gltf_bulk_allocate(std::size_t bytes) {
    void *block = memory_alloc(bytes);
    if (block == nullptr) throw std::bad_alloc();  // what an allocator of a std::vector must do
    return block;
}

void gltf_bulk_free(void *block) { memory_free(block); }

// A chunk must fill only one of its arrays: this returns the first non-empty one, while size()
// adds up all four.
const void *GltfChunk::data() const {
    if (!floats.empty()) return floats.data();
    if (!words.empty()) return words.data();
    if (!shorts.empty()) return shorts.data();
    return bytes.data();
}

std::size_t GltfChunk::size() const { return floats.size() * 4 + words.size() * 4 + shorts.size() * 2 + bytes.size(); }

// The first use of a name creates a null entry, which is turned into an array before the push.
int gltf_push(GltfDocument &doc, const char *name, nlohmann::json item) {
    nlohmann::json &list = doc.root[name];
    if (!list.is_array()) list = nlohmann::json::array();
    list.push_back(std::move(item));
    return static_cast<int>(list.size() - 1);
}

// The view records the unpadded size but bin_size grows by the padded one, so each view starts on
// a multiple of 4: after a 6-byte chunk at 0, the next offset is 8.
int gltf_add_view(GltfDocument &doc, GltfChunk chunk, int target) {
    const uint64_t offset = doc.bin_size, size = chunk.size();
    doc.bin_size += padded(size);
    doc.chunks.push_back(std::move(chunk));
    nlohmann::json view = {{"buffer", 0}, {"byteLength", size}};
    if (offset > 0) view["byteOffset"] = offset;
    if (target != 0) view["target"] = target;
    return gltf_push(doc, "bufferViews", std::move(view));
}

int gltf_add_accessor(GltfDocument &doc, int view, int component, int64_t count, const char *type, bool bounds) {
    nlohmann::json accessor = {{"bufferView", view}, {"componentType", component}, {"count", count}, {"type", type}};
    const GltfFloats &values = doc.chunks[static_cast<std::size_t>(view)].floats;
    if (bounds && component == GLTF_FLOAT && count > 0) {
        // Values per element: 12 floats with a count of 4 give 3, so the bounds are kept per
        // component, starting from the first element.
        const std::size_t width = values.size() / static_cast<std::size_t>(count);
        std::vector<float> low(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(width)), high = low;
        for (std::size_t i = width; i < values.size(); i += width)
            for (std::size_t k = 0; k < width; ++k) {
                low[k] = std::min(low[k], values[i + k]);
                high[k] = std::max(high[k], values[i + k]);
            }
        accessor["min"] = low;
        accessor["max"] = high;
    }
    return gltf_push(doc, "accessors", std::move(accessor));
}

int gltf_add_floats(GltfDocument &doc, GltfFloats values, int width, const char *type, bool bounds, int target) {
    // Counted before the move below empties values; width must not be zero.
    const auto count = static_cast<int64_t>(values.size()) / width;
    GltfChunk chunk;
    chunk.floats = std::move(values);
    const int view = gltf_add_view(doc, std::move(chunk), target);
    return gltf_add_accessor(doc, view, GLTF_FLOAT, count, type, bounds);
}

int gltf_add_png(GltfDocument &doc, std::vector<uint8_t> png) {
    nlohmann::json image = nlohmann::json::object();
    if (doc.binary) {
        GltfChunk chunk;
        chunk.bytes = std::move(png);
        image["bufferView"] = gltf_add_view(doc, std::move(chunk), 0);
        image["mimeType"] = "image/png";
    } else {
        // The list's size numbers the pictures from 0, which holds because gltf_finish adds the
        // .bin name only afterwards.
        doc.file_names.push_back(doc.stem + "_t" + std::to_string(doc.file_names.size()) + ".png");
        doc.file_bytes.push_back(std::move(png));
        image["uri"] = uri_of(doc.file_names.back());
    }
    return gltf_push(doc, "images", std::move(image));
}

namespace {

// Walks arrays and objects recursively; the JSON library would write a NaN or infinity as null.
bool json_finite(const nlohmann::json &value) {
    if (value.is_number_float()) return std::isfinite(value.get<double>());
    if (value.is_structured())
        for (const nlohmann::json &item : value)
            if (!json_finite(item)) return false;
    return true;
}

}  // namespace

bool gltf_all_finite(const GltfDocument &doc) {
    for (const GltfChunk &chunk : doc.chunks)
        for (const float f : chunk.floats)
            if (!std::isfinite(f)) return false;
    return json_finite(doc.root);
}

std::string gltf_finish(GltfDocument &doc) {
    doc.root["asset"] = {{"version", "2.0"}, {"generator", "Kestrin ksn2gltf"}};
    if (doc.bin_size > 0) {
        nlohmann::json buffer = {{"byteLength", doc.bin_size}};
        if (!doc.binary) {
            // This name gets no entry in file_bytes, since its content comes from the chunks; a
            // second call would add it again.
            doc.file_names.push_back(doc.stem + ".bin");
            buffer["uri"] = uri_of(doc.file_names.back());
        }
        doc.root["buffers"] = nlohmann::json::array({buffer});
    }
    return doc.root.dump();
}

// Repeats the padding gltf_add_view counted, so the bytes land at the recorded offsets.
bool gltf_write_bin(std::FILE *file, const GltfDocument &doc) {
    for (const GltfChunk &chunk : doc.chunks) {
        const std::size_t size = chunk.size(), pad = padded(size) - size;
        if (std::fwrite(chunk.data(), 1, size, file) != size || std::fwrite(ZEROS, 1, pad, file) != pad) return false;
    }
    return true;
}

bool gltf_write_glb(std::FILE *file, const std::string &json, const GltfDocument &doc) {
    const uint64_t json_padded = padded(json.size());
    // File header, JSON chunk header and text, then the optional binary chunk: 21 bytes of JSON
    // and 8 of data make 12 + 8 + 24 + 8 + 8 = 60.
    const uint64_t total = 12 + 8 + json_padded + (doc.bin_size == 0 ? 0 : 8 + doc.bin_size);
    if (total > std::numeric_limits<uint32_t>::max()) {
        // No write has failed here, so errno is set by hand to give the caller a reason.
        errno = EFBIG;
        return false;
    }
    uint8_t head[20];
    std::memcpy(head, "glTF", 4);
    put_u32(head + 4, 2);
    put_u32(head + 8, static_cast<uint32_t>(total));
    put_u32(head + 12, static_cast<uint32_t>(json_padded));
    std::memcpy(head + 16, "JSON", 4);
    // JSON is padded with spaces, which a parser ignores; zero bytes would not be valid there.
    static constexpr char SPACES[4] = {' ', ' ', ' ', ' '};
    const std::size_t pad = json_padded - json.size();
    if (std::fwrite(head, 1, sizeof head, file) != sizeof head ||
        std::fwrite(json.data(), 1, json.size(), file) != json.size() || std::fwrite(SPACES, 1, pad, file) != pad)
        return false;
    if (doc.bin_size == 0) return true;
    uint8_t chunk[8];
    put_u32(chunk, static_cast<uint32_t>(doc.bin_size));
    std::memcpy(chunk + 4, "BIN\0", 4);
    return std::fwrite(chunk, 1, sizeof chunk, file) == sizeof chunk && gltf_write_bin(file, doc);
}
