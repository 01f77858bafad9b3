/*
 * Assembles glTF files from JSON fragments and one shared byte buffer. The add methods append data
 * through add_view, record a view plus an accessor or image, and return an array index for the
 * caller to paste into later fragments such as meshes. gltf and glb both render the arrays through
 * json but describe and store the buffer differently.
 */
#include "support/gltf_writer.h"

#include <cstring>

namespace {

void pad4(Bytes &bytes, uint8_t fill) {
    while (bytes.size() % 4 != 0) bytes.push_back(fill);
}

// A non-empty array ends in a comma that json relies on; an empty one vanishes altogether, key
// included.
std::string list(const char *name, const std::vector<std::string> &items) {
    if (items.empty()) return "";
    std::string text = std::string("\"") + name + "\":[";
    for (std::size_t i = 0; i < items.size(); ++i) text += (i > 0 ? "," : "") + items[i];
    return text + "],";
}

std::string base64(const Bytes &bytes) {
    static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        // Packs up to three bytes into 24 bits, missing ones as zero, then emits four 6-bit
        // digits, with '=' where a digit holds no input. A lone 0x4D gives v = 0x4D0000, digits 19
        // and 16, hence TQ==.
        const uint32_t v = (bytes[i] << 16) | (i + 1 < bytes.size() ? bytes[i + 1] << 8 : 0) |
                           (i + 2 < bytes.size() ? bytes[i + 2] : 0);
        out += digits[v >> 18 & 63];
        out += digits[v >> 12 & 63];
        out += i + 1 < bytes.size() ? digits[v >> 6 & 63] : '=';
        out += i + 2 < bytes.size() ? digits[v & 63] : '=';
    }
    return out;
}

std::string json(const GltfWriter &w, const std::string &buffer) {
    std::string text = "{\"asset\":" + w.asset + "," + w.top + list("buffers", {buffer}) +
                       list("bufferViews", w.views) + list("accessors", w.accessors) + list("meshes", w.meshes) +
                       list("materials", w.materials) + list("textures", w.textures) + list("images", w.images) +
                       list("nodes", w.nodes) + list("scenes", w.scenes) + list("cameras", w.cameras) +
                       list("animations", w.animations);
    if (!w.lights.empty()) text += "\"extensions\":{\"KHR_lights_punctual\":{" + list("lights", w.lights);
    // Turns the comma left by list into the brace closing KHR_lights_punctual, then closes
    // extensions and restores a comma.
    if (!w.lights.empty()) text.back() = '}', text += "},";
    // The last character is sure to be a comma, since buffers has one item; it becomes the root's
    // closing brace.
    text.back() = '}';
    return text;
}

int add_view(GltfWriter &w, const Bytes &data) {
    // A picture may leave the buffer at any length, but float data needs 4-byte alignment: at size
    // 5, three zeros move the next offset to 8. The padding belongs to no view.
    pad4(w.buffer, 0);
    const std::size_t offset = w.buffer.size();
    w.buffer.insert(w.buffer.end(), data.begin(), data.end());
    w.views.push_back("{\"buffer\":0,\"byteOffset\":" + std::to_string(offset) +
                      ",\"byteLength\":" + std::to_string(data.size()) + "}");
    return static_cast<int>(w.views.size()) - 1;
}

}  // namespace

int GltfWriter::floats(const std::vector<float> &values, const std::string &type) {
    Bytes data(values.size() * 4);
    std::memcpy(data.data(), values.data(), data.size());
    const int view = add_view(*this, data);
    // "VEC3" gives '3' - '0' = 3, so 12 values make a count of 4; values must hold whole elements.
    const std::size_t components = type == "SCALAR" ? 1 : static_cast<std::size_t>(type[3] - '0');
    accessors.push_back("{\"bufferView\":" + std::to_string(view) + ",\"componentType\":5126,\"count\":" +
                        std::to_string(values.size() / components) + ",\"type\":\"" + type + "\"}");
    return static_cast<int>(accessors.size()) - 1;
}

int GltfWriter::indices(const std::vector<uint16_t> &values) {
    Bytes data(values.size() * 2);
    std::memcpy(data.data(), values.data(), data.size());
    const int view = add_view(*this, data);
    accessors.push_back("{\"bufferView\":" + std::to_string(view) + ",\"componentType\":5123,\"count\":" +
                        std::to_string(values.size()) + ",\"type\":\"SCALAR\"}");
    return static_cast<int>(accessors.size()) - 1;
}

int GltfWriter::picture(const Bytes &bytes, const std::string &mime) {
    const int view = add_view(*this, bytes);
    images.push_back("{\"bufferView\":" + std::to_string(view) + ",\"mimeType\":\"" + mime + "\"}");
    return static_cast<int>(images.size()) - 1;
}

std::string GltfWriter::gltf(const std::string &bin_name) const {
    // A named .bin is only referred to; the caller must write buffer there.
    const std::string uri = bin_name.empty() ? "data:application/octet-stream;base64," + base64(buffer) : bin_name;
    return json(*this, "{\"byteLength\":" + std::to_string(buffer.size()) + ",\"uri\":\"" + uri + "\"}");
}

Bytes GltfWriter::glb() const {
    // Without a uri, the first buffer means the BIN chunk. byteLength stays unpadded, while the
    // chunk's own length counts up to 3 padding bytes more.
    std::string text = json(*this, "{\"byteLength\":" + std::to_string(buffer.size()) + "}");
    Bytes chunk(text.begin(), text.end());
    pad4(chunk, ' ');
    Bytes bin = buffer;
    pad4(bin, 0);
    ByteWriter w;
    // Needs both chunks already padded: 12 bytes of file header, then 8 bytes of header before
    // each chunk.
    w.text("glTF").u32le(2).u32le(static_cast<uint32_t>(12 + 8 + chunk.size() + 8 + bin.size()));
    w.u32le(static_cast<uint32_t>(chunk.size())).text("JSON").raw(chunk);
    w.u32le(static_cast<uint32_t>(bin.size())).text("BIN").u8(0).raw(bin);
    return w.bytes;
}

GltfWriter gltf_quad(bool double_sided) {
    GltfWriter w;
    const int position = w.floats({0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0}, "VEC3");
    const int index = w.indices({0, 1, 2, 0, 2, 3});
    w.materials.push_back(std::string("{\"doubleSided\":") + (double_sided ? "true" : "false") + "}");
    w.meshes.push_back("{\"primitives\":[{\"attributes\":{\"POSITION\":" + std::to_string(position) +
                       "},\"indices\":" + std::to_string(index) + ",\"material\":0}]}");
    // The fixed 0 here, in the scene and in the mesh's material holds because w started empty.
    w.nodes.push_back(R"({"mesh":0})");
    w.scenes.push_back(R"({"nodes":[0]})");
    return w;
}
