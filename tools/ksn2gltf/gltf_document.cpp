#include "gltf_document.h"

#include <cstring>
#include <limits>

namespace {

void pad_to_4(std::vector<uint8_t> &bytes) {
    while (bytes.size() % 4 != 0) bytes.push_back(0);
}

void put_u32(uint8_t *at, uint32_t v) {
    for (int k = 0; k < 4; ++k) at[k] = static_cast<uint8_t>(v >> (8 * k));
}

}  // namespace

int gltf_push(GltfDocument &doc, const char *name, nlohmann::json item) {
    nlohmann::json &list = doc.root[name];
    if (!list.is_array()) list = nlohmann::json::array();
    list.push_back(std::move(item));
    return static_cast<int>(list.size() - 1);
}

int gltf_add_view(GltfDocument &doc, const void *bytes, std::size_t size, int target) {
    pad_to_4(doc.bin);
    const std::size_t offset = doc.bin.size();
    doc.bin.resize(offset + size);
    if (size > 0) std::memcpy(doc.bin.data() + offset, bytes, size);
    nlohmann::json view = {{"buffer", 0}, {"byteLength", size}};
    if (offset > 0) view["byteOffset"] = offset;
    if (target != 0) view["target"] = target;
    return gltf_push(doc, "bufferViews", std::move(view));
}

int gltf_add_accessor(GltfDocument &doc, int view, int component, int64_t count, const char *type, bool bounds) {
    nlohmann::json accessor = {{"bufferView", view}, {"componentType", component}, {"count", count}, {"type", type}};
    if (bounds && component == GLTF_FLOAT && count > 0) {
        const nlohmann::json &v = doc.root["bufferViews"][static_cast<std::size_t>(view)];
        const std::size_t offset = v.value("byteOffset", std::size_t{0});
        const int width = std::strcmp(type, "SCALAR") == 0 ? 1 : type[3] - '0';
        std::vector<float> low(static_cast<std::size_t>(width), std::numeric_limits<float>::infinity());
        std::vector<float> high(static_cast<std::size_t>(width), -std::numeric_limits<float>::infinity());
        for (int64_t i = 0; i < count; ++i)
            for (int k = 0; k < width; ++k) {
                float f;
                std::memcpy(&f, doc.bin.data() + offset + (static_cast<std::size_t>(i) * width + k) * 4, 4);
                low[static_cast<std::size_t>(k)] = std::min(low[static_cast<std::size_t>(k)], f);
                high[static_cast<std::size_t>(k)] = std::max(high[static_cast<std::size_t>(k)], f);
            }
        accessor["min"] = low;
        accessor["max"] = high;
    }
    return gltf_push(doc, "accessors", std::move(accessor));
}

int gltf_add_floats(GltfDocument &doc, const std::vector<float> &values, int width, const char *type, bool bounds,
                    int target) {
    const int view = gltf_add_view(doc, values.data(), values.size() * sizeof(float), target);
    return gltf_add_accessor(doc, view, GLTF_FLOAT, static_cast<int64_t>(values.size()) / width, type, bounds);
}

int gltf_add_png(GltfDocument &doc, std::vector<uint8_t> png) {
    nlohmann::json image = nlohmann::json::object();
    if (doc.binary) {
        image["bufferView"] = gltf_add_view(doc, png.data(), png.size(), 0);
        image["mimeType"] = "image/png";
    } else {
        const std::size_t number = doc.file_names.size();
        doc.file_names.push_back(doc.stem + "_t" + std::to_string(number) + ".png");
        doc.file_bytes.push_back(std::move(png));
        image["uri"] = doc.file_names.back();
    }
    return gltf_push(doc, "images", std::move(image));
}

std::string gltf_finish(GltfDocument &doc) {
    doc.root["asset"] = {{"version", "2.0"}, {"generator", "Kestrin ksn2gltf"}};
    pad_to_4(doc.bin);
    if (!doc.bin.empty()) {
        nlohmann::json buffer = {{"byteLength", doc.bin.size()}};
        if (!doc.binary) {
            doc.file_names.push_back(doc.stem + ".bin");
            buffer["uri"] = doc.file_names.back();
        }
        doc.root["buffers"] = nlohmann::json::array({buffer});
    }
    return doc.root.dump();
}

bool gltf_write_glb(std::FILE *file, const std::string &json, const std::vector<uint8_t> &bin) {
    const std::size_t json_padded = (json.size() + 3) / 4 * 4;
    const std::size_t bin_padded = (bin.size() + 3) / 4 * 4;
    const std::size_t total = 12 + 8 + json_padded + (bin.empty() ? 0 : 8 + bin_padded);
    if (total > std::numeric_limits<uint32_t>::max()) {
        errno = EFBIG;
        return false;
    }
    uint8_t head[20];
    std::memcpy(head, "glTF", 4);
    put_u32(head + 4, 2);
    put_u32(head + 8, static_cast<uint32_t>(total));
    put_u32(head + 12, static_cast<uint32_t>(json_padded));
    std::memcpy(head + 16, "JSON", 4);
    static constexpr char spaces[4] = {' ', ' ', ' ', ' '};
    static constexpr uint8_t zeros[4] = {0, 0, 0, 0};
    bool ok = std::fwrite(head, 1, sizeof head, file) == sizeof head &&
              std::fwrite(json.data(), 1, json.size(), file) == json.size() &&
              std::fwrite(spaces, 1, json_padded - json.size(), file) == json_padded - json.size();
    if (ok && !bin.empty()) {
        uint8_t chunk[8];
        put_u32(chunk, static_cast<uint32_t>(bin_padded));
        std::memcpy(chunk + 4, "BIN\0", 4);
        ok = std::fwrite(chunk, 1, sizeof chunk, file) == sizeof chunk &&
             std::fwrite(bin.data(), 1, bin.size(), file) == bin.size() &&
             std::fwrite(zeros, 1, bin_padded - bin.size(), file) == bin_padded - bin.size();
    }
    return ok;
}
