// glTF 2.0 into the engine's scene.
//
// Axes: glTF is right-handed, +Y up, +Z towards the viewer; a glTF point
// (x, y, z) is the engine's (S*x, -S*y, -S*z). That is a rotation, while glTF's
// front faces wind counter-clockwise and the engine's clockwise, so every
// triangle's corners are written in reverse order.
//
// Vertices are the primitives' vertices one after another, never merged. A
// KOB material stands for one glTF material (or the default, white) with or
// without normals: flat without, smooth with. The parser's own picture
// decoding is replaced by a loader that keeps the bytes; pictures are decoded
// by picture_read and fitted to the engine's 256 x 256 texture.
#include "gltf_convert.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <set>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/memory.h"
#include "gltf_anim.h"
#include "image/picture.h"
#include "image/resample.h"

namespace {

// The vertex and surface counts a KOB file holds (its counts are 32-bit).
constexpr uint64_t KOB_COUNT_MAX = 0x7fffffff;

using tinygltf::Model;

// Both arguments arrive as long long, so every number in a format must be written %lld, and an int
// passed by a caller is widened on the way in. A format with one number ignores b. Text beyond 255
// characters is cut, not overrun.
std::string format_text(const char *format, long long a, long long b = 0) {
    char text[256];
    std::snprintf(text, sizeof text, format, a, b);
    return text;
}

// Keeps a picture's bytes for picture_read instead of decoding them.
bool keep_picture_bytes(tinygltf::Image *image, const int, std::string *, std::string *, int, int,
                        const unsigned char *bytes, int size, void *) {
    // image->image normally holds decoded pixels; here it holds the encoded file bytes, which
    // make_textures later hands to picture_read. A picture of no bytes leaves the vector empty,
    // and make_textures turns that into a warning.
    if (size > 0) image->image.assign(bytes, bytes + size);
    image->width = image->height = 0;
    // Success whatever the bytes are, so that a bad picture cannot stop the whole load; it is
    // found out later, where only its materials suffer.
    return true;
}

// The buffers and pictures come from the file alone.
bool no_external_file(std::vector<unsigned char> *, std::string *err, const std::string &path, void *) {
    // Added to the loader's own error text, from which gltf_convert shows the first line.
    if (err != nullptr) *err += "external file " + path + " not read\n";
    return false;
}
// These callbacks are installed together when options.external_files is off: nothing exists, paths
// stay as written, and reads and writes fail.
bool file_exists_never(const std::string &, void *) { return false; }
std::string path_as_is(const std::string &path, void *) { return path; }
bool write_never(std::string *, const std::string &, const std::vector<unsigned char> &, void *) { return false; }

std::string first_line(const std::string &text) {
    // Without a line break find gives npos, and substr then takes the whole text.
    std::string line = text.substr(0, text.find('\n'));
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    // A loader that failed without saying why still has to leave a reason, since the caller prints
    // this line.
    return line.empty() ? "the file is not glTF" : line;
}

// One accessor, bounds checked against its buffer view and buffer, read in
// place: element i, component k. Integer components are normalised when the
// accessor says so; an accessor without a buffer view reads as zeros.
struct AccessorRead {
    // Borrowed from the model's buffer, so a read is good only while the Model lives and its
    // buffers stay unchanged. Copying the struct is fine: copies point at the same bytes.
    const unsigned char *base = nullptr;  // null: all zeros
    // Bytes from the start of one element to the start of the next; larger than the element when
    // attributes are interleaved.
    uint64_t stride = 0;
    int64_t count = 0;
    int components = 0;
    int type = 0;
    // Bytes of one component, not of the whole element.
    int size = 0;
    bool normalized = false;
    // Checks no bounds: i must lie in 0 .. count - 1 and k in 0 .. components - 1.
    double at(int64_t i, int k) const;
};

// Gives 0 for a type not read here. read_accessor refuses such accessors, which is what lets
// component_value treat its default case as float.
int component_size(int type) {
    switch (type) {
        case TINYGLTF_COMPONENT_TYPE_BYTE:
        case TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE: return 1;
        case TINYGLTF_COMPONENT_TYPE_SHORT:
        case TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT: return 2;
        case TINYGLTF_COMPONENT_TYPE_INT:
        case TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT:
        case TINYGLTF_COMPONENT_TYPE_FLOAT: return 4;
        default: return 0;
    }
}

// Reads one component at p, which may have any alignment; hence memcpy into a local instead of a
// cast pointer. `normalized` matters for the 8- and 16-bit types alone: the 32-bit ones return
// their plain value.
double component_value(const unsigned char *p, int type, bool normalized) {
    switch (type) {
        case TINYGLTF_COMPONENT_TYPE_BYTE: {
            const auto v = static_cast<int8_t>(p[0]);
            // The signed range has one step more below zero than above: -128 / 127 is about -1.008
            // and is clamped to -1.
            return normalized ? std::max(v / 127.0, -1.0) : v;
        }
        case TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE: return normalized ? p[0] / 255.0 : p[0];
        case TINYGLTF_COMPONENT_TYPE_SHORT: {
            int16_t v;
            std::memcpy(&v, p, 2);
            // As for bytes: -32768 / 32767 falls just below -1 and is clamped.
            return normalized ? std::max(v / 32767.0, -1.0) : v;
        }
        case TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT: {
            uint16_t v;
            std::memcpy(&v, p, 2);
            return normalized ? v / 65535.0 : v;
        }
        case TINYGLTF_COMPONENT_TYPE_INT: {
            int32_t v;
            std::memcpy(&v, p, 4);
            return v;
        }
        case TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT: {
            uint32_t v;
            std::memcpy(&v, p, 4);
            return v;
        }
        // Float, the one type component_size accepts that has no case above.
        default: {
            float v;
            std::memcpy(&v, p, 4);
            return v;
        }
    }
}

// Everything that could send a later read out of bounds is settled here, so the readers themselves
// check nothing. On false `error` holds the reason and `out` must not be used.
bool read_accessor(const Model &model, int index, AccessorRead &out, std::string &error) {
    if (index < 0 || static_cast<std::size_t>(index) >= model.accessors.size()) {
        error = format_text("accessor %lld does not exist", index);
        return false;
    }
    const tinygltf::Accessor &a = model.accessors[static_cast<std::size_t>(index)];
    const int components = tinygltf::GetNumComponentsInType(static_cast<uint32_t>(a.type));
    const int size = component_size(a.componentType);
    // Both helpers signal an unknown type by a value that is not positive; going on would give an
    // element of no length.
    if (components <= 0 || size <= 0) {
        error = format_text("accessor %lld has an unknown type", index);
        return false;
    }
    if (a.sparse.isSparse) {
        error = format_text("accessor %lld is sparse, which is not read", index);
        return false;
    }
    // Keeps the count within 31 bits, so that it fits the int32_t vertex and surface numbers it
    // ends up in.
    if (a.count > KOB_COUNT_MAX) {
        error = format_text("accessor %lld holds %lld elements, more than a mesh can", index,
                            static_cast<long long>(a.count));
        return false;
    }
    // Starts from a clean value, so that the early returns below leave base null and the accessor
    // reads as zeros.
    out = AccessorRead{};
    out.count = static_cast<int64_t>(a.count);
    out.components = components;
    out.type = a.componentType;
    out.size = size;
    out.normalized = a.normalized;
    if (a.bufferView < 0) return true;  // all zeros
    if (static_cast<std::size_t>(a.bufferView) >= model.bufferViews.size()) {
        error = format_text("accessor %lld names buffer view %lld, which does not exist", index, a.bufferView);
        return false;
    }
    const tinygltf::BufferView &view = model.bufferViews[static_cast<std::size_t>(a.bufferView)];
    if (view.buffer < 0 || static_cast<std::size_t>(view.buffer) >= model.buffers.size()) {
        error = format_text("buffer view %lld names buffer %lld, which does not exist", a.bufferView, view.buffer);
        return false;
    }
    const std::vector<unsigned char> &data = model.buffers[static_cast<std::size_t>(view.buffer)].data;
    const uint64_t element = static_cast<uint64_t>(components) * static_cast<uint64_t>(size);
    // A byteStride of 0 means tightly packed: three floats have an element, and so a stride, of 12
    // bytes.
    const uint64_t stride = view.byteStride != 0 ? view.byteStride : element;
    const uint64_t view_start = view.byteOffset, view_length = view.byteLength;
    // Compared by subtraction because view_start + view_length could wrap round. The first test
    // makes sure the subtraction itself does not.
    if (view_start > data.size() || view_length > data.size() - view_start) {
        error = format_text("buffer view %lld lies outside buffer %lld", a.bufferView, view.buffer);
        return false;
    }
    // An empty accessor has no bytes to check, and count - 1 below would wrap. Base stays null,
    // but loops up to count never read it.
    if (out.count == 0) return true;
    // The last element needs its own bytes, not a whole stride. Three 12-byte positions at a
    // stride of 32 need 2 * 32 + 12 = 76 bytes after the offset, not 96.
    const uint64_t need = a.byteOffset + (static_cast<uint64_t>(out.count) - 1) * stride + element;
    // A stride smaller than the element is refused because elements would overlap. The offset has
    // a test of its own since a huge one could wrap `need` round to a small number that passes.
    if (stride < element || a.byteOffset > view_length || need > view_length) {
        error = format_text("accessor %lld lies outside its buffer view %lld", index, a.bufferView);
        return false;
    }
    out.base = data.data() + view_start + a.byteOffset;
    out.stride = stride;
    return true;
}

// Element 2, component 1 of packed float triples lies at 2 * 12 + 1 * 4 = 28 bytes from base.
inline double AccessorRead::at(int64_t i, int k) const {
    if (base == nullptr) return 0.0;
    const unsigned char *p = base + static_cast<uint64_t>(i) * stride + static_cast<uint64_t>(k * size);
    // The common kinds first: float attributes and 32-bit indices.
    if (type == TINYGLTF_COMPONENT_TYPE_FLOAT) {
        float v;
        std::memcpy(&v, p, 4);
        return v;
    }
    if (type == TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT) {
        uint32_t v;
        std::memcpy(&v, p, 4);
        return v;
    }
    // The remaining types, normalised or not, take the slower switch.
    return component_value(p, type, normalized);
}

// An accessor read through its component type fixed at compile time, so that
// a loop over a million elements decides the type once, not per element.
template <class T>
struct TypedRead {
    // Must not be null: unlike AccessorRead::at this reader has no all-zeros case, so the
    // with_..._reader functions test base before they make one.
    const unsigned char *base;
    uint64_t stride;
    double operator()(int64_t i, int k) const {
        T v;
        std::memcpy(&v, base + static_cast<uint64_t>(i) * stride + static_cast<uint64_t>(k) * sizeof(T), sizeof v);
        // A double holds every 32-bit integer exactly, so indices come through without rounding.
        return static_cast<double>(v);
    }
};
struct AnyRead {  // every other kind, normalised or all zeros
    // Points at the caller's AccessorRead, so this reader must not outlive the call it was made
    // for.
    const AccessorRead *read;
    double operator()(int64_t i, int k) const { return read->at(i, k); }
};
struct InOrder {  // a primitive without indices uses its vertices in order
    double operator()(int64_t i, int) const { return static_cast<double>(i); }
};

// Calls f with the fastest reader of an attribute (float) or of indices
// (unsigned integers; InOrder when the primitive has none).
template <class F>
void with_attribute_reader(const AccessorRead &r, F &&f) {
    // f is a generic callable, compiled once per reader type. Normalised integers and accessors
    // without bytes go through AnyRead, which applies the scaling or gives zeros.
    if (r.base != nullptr && r.type == TINYGLTF_COMPONENT_TYPE_FLOAT)
        f(TypedRead<float>{r.base, r.stride});
    else
        f(AnyRead{&r});
}
// Calls f exactly once, with the reader that suits the indices. With `indexed` false, r is not
// looked at.
template <class F>
void with_index_reader(bool indexed, const AccessorRead &r, F &&f) {
    if (!indexed) return f(InOrder{});
    // The typed readers return raw integers, so a normalised accessor must not reach them. It
    // falls through to AnyRead, as do signed and float indices and those without bytes.
    if (r.base != nullptr && !r.normalized) switch (r.type) {
            case TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT: return f(TypedRead<uint32_t>{r.base, r.stride});
            case TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT: return f(TypedRead<uint16_t>{r.base, r.stride});
            case TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE: return f(TypedRead<uint8_t>{r.base, r.stride});
            default: break;
        }
    f(AnyRead{&r});
}

bool finite_all(const std::vector<double> &values) {
    return std::all_of(values.begin(), values.end(), [](double v) { return std::isfinite(v); });
}

// Reads every component once through the fastest reader and stops at the first element that holds
// an infinity or NaN.
bool finite_all(const AccessorRead &read) {
    bool finite = true;
    with_attribute_reader(read, [&](auto at) {
        for (int64_t i = 0; i < read.count && finite; ++i)
            for (int k = 0; k < read.components; ++k) finite = finite && std::isfinite(at(i, k));
    });
    return finite;
}

// Turns a linear colour component into an sRGB byte: glTF factors are linear, the engine's colours
// are bytes. Values outside 0 .. 1 are clamped first. For example 0.5 gives 1.055 * 0.5^(1/2.4) -
// 0.055 = 0.735, which times 255 rounds to 188.
uint8_t srgb_byte(double linear) {
    const double c = std::clamp(linear, 0.0, 1.0);
    const double s = c <= 0.0031308 ? 12.92 * c : 1.055 * std::pow(c, 1.0 / 2.4) - 0.055;
    return static_cast<uint8_t>(std::lround(s * 255.0));
}

// The field is zeroed first and at most capacity - 1 bytes are copied, so the name always ends in
// a zero byte; a field of 8 keeps the first 7. Capacity must be at least 1, or capacity - 1 wraps.
void copy_name(char *field, std::size_t capacity, const std::string &name) {
    std::memset(field, 0, capacity);
    std::memcpy(field, name.data(), std::min(name.size(), capacity - 1));
}

// The JSON of the file: the whole text, or the first chunk of a .glb once
// its header holds together (magic, version 2, the length of the file, a
// JSON chunk inside it).
bool json_of(const uint8_t *bytes, std::size_t size, std::string_view &json, std::string &error) {
    // The length is tested first so that memcmp never reads past a tiny file. Anything without the
    // magic is taken as JSON text, and check_json decides whether it is.
    if (size < 4 || std::memcmp(bytes, "glTF", 4) != 0) {
        json = std::string_view(reinterpret_cast<const char *>(bytes), size);
        return true;
    }
    // Builds a little-endian 32-bit number byte by byte, so the host's byte order and the
    // alignment do not matter: 02 00 00 00 is 2. The four bytes at `at` must exist, hence the size
    // test before its first use.
    auto word = [&](std::size_t at) {
        return static_cast<uint32_t>(bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 |
                                     static_cast<uint32_t>(bytes[at + 3]) << 24);
    };
    // 12 bytes of file header and 8 of the first chunk's header. The comma expression sets the
    // error and then returns false; the checks below use the same form.
    if (size < 20) return error = "the .glb header is cut short", false;
    if (word(4) != 2) return error = "the .glb is version " + std::to_string(word(4)) + ", not 2", false;
    if (word(8) != size)
        return error = "the .glb header gives " + std::to_string(word(8)) + " bytes, the file has " +
                       std::to_string(size), false;
    // size - 20 cannot wrap after the test above. Comparing the chunk's length with what is left
    // avoids a sum that might overflow.
    if (std::memcmp(bytes + 16, "JSON", 4) != 0 || word(12) > size - 20)
        return error = "the .glb's first chunk is no whole JSON chunk", false;
    // A view into the caller's bytes, not a copy, so those bytes must outlive it.
    json = std::string_view(reinterpret_cast<const char *>(bytes + 20), word(12));
    return true;
}

// The order matters: kind_name uses the value as an index into its list of names.
enum class JsonKind { whole, text, boolean, array, object };

// Properties whose type the parser would pass over silently when wrong.
struct PropertyType {
    // Compared as text with the list_name that check_types is given, so the two must be spelled
    // alike.
    const char *list;  // a top-level array, or "primitives" for every mesh's primitives
    const char *name;
    JsonKind kind;
};
// A property that is absent passes; the table speaks only of the type of one that is present. Code
// that starts to read a further property needs a row here if the parser ignores a wrong type.
constexpr PropertyType PROPERTY_TYPES[] = {
    {"nodes", "mesh", JsonKind::whole},          {"nodes", "camera", JsonKind::whole},
    {"nodes", "children", JsonKind::array},      {"nodes", "translation", JsonKind::array},
    {"nodes", "rotation", JsonKind::array},      {"nodes", "scale", JsonKind::array},
    {"nodes", "matrix", JsonKind::array},        {"meshes", "primitives", JsonKind::array},
    {"primitives", "attributes", JsonKind::object}, {"primitives", "indices", JsonKind::whole},
    {"primitives", "material", JsonKind::whole}, {"primitives", "mode", JsonKind::whole},
    {"accessors", "bufferView", JsonKind::whole}, {"accessors", "byteOffset", JsonKind::whole},
    {"accessors", "count", JsonKind::whole},     {"accessors", "componentType", JsonKind::whole},
    {"accessors", "type", JsonKind::text},       {"bufferViews", "buffer", JsonKind::whole},
    {"bufferViews", "byteOffset", JsonKind::whole}, {"bufferViews", "byteLength", JsonKind::whole},
    {"bufferViews", "byteStride", JsonKind::whole}, {"buffers", "byteLength", JsonKind::whole},
    {"buffers", "uri", JsonKind::text},          {"scenes", "nodes", JsonKind::array},
    {"materials", "doubleSided", JsonKind::boolean}, {"materials", "pbrMetallicRoughness", JsonKind::object},
    {"textures", "source", JsonKind::whole},     {"images", "uri", JsonKind::text},
    {"images", "bufferView", JsonKind::whole},
};

bool is_kind(const nlohmann::json &value, JsonKind kind) {
    switch (kind) {
        // A number written with a fraction, such as 1.0, is not an integer to the JSON library and
        // is refused. Negative integers pass; ranges are checked where the values are used.
        case JsonKind::whole: return value.is_number_integer();
        case JsonKind::text: return value.is_string();
        case JsonKind::boolean: return value.is_boolean();
        case JsonKind::array: return value.is_array();
        case JsonKind::object: return value.is_object();
    }
    return false;
}

const char *kind_name(JsonKind kind) {
    // One entry per JsonKind, in the order of the enumerators; a new kind needs its name at the
    // same place.
    constexpr const char *names[] = {"a whole number", "a text", "true or false", "an array", "an object"};
    return names[static_cast<int>(kind)];
}

bool check_types(const nlohmann::json &list, const char *list_name, std::string &error) {
    if (!list.is_array()) return error = std::string(list_name) + " is not an array", false;
    for (std::size_t i = 0; i < list.size(); ++i) {
        const nlohmann::json &entry = list[i];
        const std::string shown = std::string(list_name) + "[" + std::to_string(i) + "]";
        // Has to come before the lookups by name below, which make sense only on an object.
        if (!entry.is_object()) return error = shown + " is not an object", false;
        for (const PropertyType &p : PROPERTY_TYPES) {
            if (std::strcmp(p.list, list_name) != 0) continue;
            const auto found = entry.find(p.name);
            if (found != entry.end() && !is_kind(*found, p.kind))
                return error = shown + "." + p.name + " is not " + kind_name(p.kind), false;
        }
        // By now the table has established that primitives, if present, is an array; its entries
        // are checked by the same function under their own list name.
        const auto primitives = entry.find("primitives");
        if (std::strcmp(list_name, "meshes") == 0 && primitives != entry.end() &&
            !check_types(*primitives, "primitives", error))
            return false;
    }
    return true;
}

// The JSON parses, and the properties the conversion reads have their types.
bool check_json(std::string_view text, std::string &error) {
    // The last argument turns exceptions off, so bad JSON gives a discarded value to test instead
    // of a throw. The tree serves these checks alone; tinygltf parses the text again for itself.
    const nlohmann::json root = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
    if (root.is_discarded()) return error = "the JSON does not parse", false;
    if (!root.is_object()) return error = "the JSON is not an object", false;
    if (const auto scene = root.find("scene"); scene != root.end() && !scene->is_number_integer())
        return error = "scene is not a whole number", false;
    // A list may be missing here; what the conversion cannot do without is found missing later.
    for (const char *list : {"nodes", "meshes", "accessors", "bufferViews", "buffers", "scenes", "materials",
                             "textures", "images"}) {
        const auto found = root.find(list);
        if (found != root.end() && !check_types(*found, list, error)) return false;
    }
    return true;
}

// The conversion's working state.
struct Converter {
    // The references belong to gltf_convert's caller or its locals. Results go straight into `out`
    // as they are made, so a conversion that fails half way leaves everything reachable for
    // gltf_conversion_free.
    const Model &model;
    const GltfOptions &options;
    const std::string &stem;
    GltfConversion &out;
    std::string &error;
    std::vector<int> mesh_file;        // glTF mesh -> KOB number, -1 unused
    // A picture that could not be read has no entry, and that absence is what makes its materials
    // untextured.
    std::map<int, int> image_texture;  // glTF image -> KIM number
    // A set, so a feature met many times is named once; convert joins the names in sorted order at
    // the end.
    std::set<std::string> skipped;
    int spot_lights = 0;
    bool directional_noted = false;
};

// Always returns false, so that a caller can write `return fail(...)`.
bool fail(Converter &c, std::string reason) {
    c.error = std::move(reason);
    return false;
}

// The glTF image of a material's base-colour texture, -1 for none.
int base_colour_image(const Model &model, int material) {
    // Follows material to texture to image and gives -1 as soon as a link is missing or out of
    // range. The bounds matter: convert asks about primitives before check_primitive has checked
    // their material numbers.
    if (material < 0 || static_cast<std::size_t>(material) >= model.materials.size()) return -1;
    const int texture = model.materials[static_cast<std::size_t>(material)].pbrMetallicRoughness.baseColorTexture.index;
    if (texture < 0 || static_cast<std::size_t>(texture) >= model.textures.size()) return -1;
    const int source = model.textures[static_cast<std::size_t>(texture)].source;
    return source >= 0 && static_cast<std::size_t>(source) < model.images.size() ? source : -1;
}

// Notes what a KOB material cannot carry, for the report; it changes nothing in the material
// itself.
void note_material_skips(Converter &c, const tinygltf::Material &m) {
    if (m.pbrMetallicRoughness.baseColorTexture.extensions.count("KHR_texture_transform") != 0)
        c.skipped.insert("texture transforms");
    if (m.occlusionTexture.index >= 0) c.skipped.insert("occlusion maps");
    if (m.emissiveTexture.index >= 0) c.skipped.insert("emissive maps");
    if (m.normalTexture.index >= 0) c.skipped.insert("normal maps");
    if (m.pbrMetallicRoughness.metallicRoughnessTexture.index >= 0) c.skipped.insert("metallic-roughness maps");
}

// Decodes and fits every picture used as a base-colour texture, numbered in
// the file's image order. A picture that cannot be read leaves its materials
// untextured, with a warning.
bool make_textures(Converter &c, const std::set<int> &images) {
    // Numbers are given only to pictures that succeed, so they have no gaps: of images 0, 2 and 5
    // with 2 unreadable, 0 becomes KIM 0 and 5 becomes KIM 1.
    for (int image : images) {
        const tinygltf::Image &source = c.model.images[static_cast<std::size_t>(image)];
        // A data: URI holds the whole encoded picture, so the warning names it by its number
        // instead.
        const std::string shown = source.uri.empty() || source.uri.rfind("data:", 0) == 0
                                      ? format_text("picture %lld", image)
                                      : source.uri;
        // The stream takes a 32-bit length; a larger picture is treated as unreadable rather than
        // cut by the cast.
        if (source.image.empty() || source.image.size() > UINT32_MAX) {
            c.out.warnings.push_back(shown + " could not be read; its materials are untextured");
            continue;
        }
        MemStream *stream = mstream_from_memory(source.image.data(), static_cast<uint32_t>(source.image.size()));
        if (stream == nullptr) return fail(c, "out of memory");
        PictureRead read{};
        KimImage *picture = picture_read(stream, &read);
        mstream_close(stream);
        if (picture == nullptr) {
            c.out.warnings.push_back(shown + ": " + picture_error_text() + "; its materials are untextured");
            continue;
        }
        KimImage *texture = kim_make_texture(picture);
        // Freed before the result is tested, so the decoded picture is released on both paths.
        kim_free(picture);
        if (texture == nullptr) return fail(c, "out of memory");
        const int number = static_cast<int>(c.out.textures.size());
        c.image_texture[image] = number;
        // From here `out` owns the texture. texture_names grows in step with textures, so one
        // number indexes both.
        c.out.textures.push_back(texture);
        c.out.texture_names.push_back(c.stem + "_t" + std::to_string(number) + ".kim");
    }
    c.out.counts.textures = static_cast<int32_t>(c.out.textures.size());
    return true;
}

// A mesh is made in two passes over its primitives: the first checks every
// accessor and counts vertices, surfaces and materials, so the KOB's arrays
// are made once at their size; the second writes into them.
struct Primitive {
    AccessorRead position, coordinates, indices;  // coordinates.count 0: none; indices.count 0 with !indexed
    bool indexed = false;
    // Not set by check_primitive: make_mesh copies it in after the check has pushed the entry.
    int mode = 0;
    // Indexes MeshBuild::materials, not the glTF model's materials.
    int material = 0;   // the KOB material
    int64_t surfaces = 0;
};

// What the first pass gathers about one mesh. `materials` and `material_image` run in parallel,
// one entry per KOB material.
struct MeshBuild {
    std::vector<Primitive> primitives;
    std::vector<KobMaterial> materials;
    std::vector<int> material_image;                  // per KOB material: glTF image or -1
    std::map<std::pair<int, bool>, int> material_of;  // (glTF material, smooth) -> KOB material
    // 64 bits wide, so a sum can pass the KOB limit and be caught before it is narrowed to 32.
    uint64_t vertices = 0, surfaces = 0;
};

// Finds or makes the KOB material for a glTF material with or without normals. A glTF material
// used both ways becomes two KOB materials, since smooth or flat is a flag of the material. The
// number must be below the model's count, or negative for the default; check_primitive sees to
// that before calling.
int kob_material(Converter &c, MeshBuild &b, int material, bool smooth) {
    const auto key = std::make_pair(material, smooth);
    if (const auto found = b.material_of.find(key); found != b.material_of.end()) return found->second;
    KobMaterial m{};
    std::vector<double> factor{1, 1, 1, 1};
    std::string name = "default";
    bool double_sided = false;
    if (material >= 0) {
        const tinygltf::Material &g = c.model.materials[static_cast<std::size_t>(material)];
        // A factor that does not have four components is passed over and white stays.
        if (g.pbrMetallicRoughness.baseColorFactor.size() == 4) factor = g.pbrMetallicRoughness.baseColorFactor;
        name = g.name.empty() ? "material" + std::to_string(material) : g.name;
        double_sided = g.doubleSided;
        note_material_skips(c, g);
    }
    copy_name(m.name, sizeof m.name, name);
    // The three colour components only; the factor's alpha is not carried over.
    for (int k = 0; k < 3; ++k) m.color[k] = srgb_byte(factor[static_cast<std::size_t>(k)]);
    m.flags = (smooth ? KOB_GOURAUD : KOB_FLAT) | (double_sided ? KOB_DOUBLESIDED : 0);
    const int index = static_cast<int>(b.materials.size());
    b.materials.push_back(m);
    // Pushed together with the material, so the index serves both vectors.
    b.material_image.push_back(base_colour_image(c.model, material));
    b.material_of[key] = index;
    return index;
}

// The surfaces `n` indices make in `mode`; -1 for a mode glTF does not have.
int64_t surface_count(int mode, int64_t n) {
    // Must agree with the loops of fill_surfaces: the surface array is made at this size and
    // filled without a check. Left-over indices make nothing, so 7 indices give 2 triangles as a
    // list, 5 as a strip or fan.
    switch (mode) {
        case TINYGLTF_MODE_POINTS: return n;
        case TINYGLTF_MODE_LINE: return n / 2;
        case TINYGLTF_MODE_LINE_STRIP: return n > 1 ? n - 1 : 0;
        // A loop has one line more than a strip, the one back to its start; even two points give
        // two lines.
        case TINYGLTF_MODE_LINE_LOOP: return n > 1 ? n : 0;
        case TINYGLTF_MODE_TRIANGLE_STRIP:
        case TINYGLTF_MODE_TRIANGLE_FAN: return n > 2 ? n - 2 : 0;
        case TINYGLTF_MODE_TRIANGLES:
        // Mode -1, an unset mode, counts as a triangle list, and the default case of fill_surfaces
        // draws it as one.
        case -1: return n / 3;
        default: return -1;
    }
}

// The first pass for one primitive: resolves its accessors, checks them against each other and
// adds its vertices and surfaces to the mesh's totals. What passes here is read without further
// checks in the second pass.
bool check_primitive(Converter &c, MeshBuild &b, int mesh, const tinygltf::Primitive &prim) {
    Primitive p;
    const auto position = prim.attributes.find("POSITION");
    if (position == prim.attributes.end())
        return fail(c, format_text("a primitive of mesh %lld has no POSITION", mesh));
    if (!read_accessor(c.model, position->second, p.position, c.error)) return false;
    if (p.position.components != 3) return fail(c, format_text("POSITION of mesh %lld is not a 3-vector", mesh));
    if (!finite_all(p.position)) return fail(c, format_text("mesh %lld has a position that is not finite", mesh));
    // Must come before kob_material, which indexes the model's materials. A negative number means
    // no material and passes.
    if (prim.material >= static_cast<int>(c.model.materials.size()))
        return fail(c, format_text("mesh %lld names material %lld, which does not exist", mesh, prim.material));
    p.material = kob_material(c, b, prim.material, prim.attributes.count("NORMAL") != 0);
    // Coordinates matter only with a picture. An image number of 0 or more also proves
    // prim.material is a real one, so the indexing below needs no check.
    if (b.material_image[static_cast<std::size_t>(p.material)] >= 0) {
        const int set =
            c.model.materials[static_cast<std::size_t>(prim.material)].pbrMetallicRoughness.baseColorTexture.texCoord;
        const auto coordinates = prim.attributes.find("TEXCOORD_" + std::to_string(set));
        // A missing set is no error: coordinates.count stays 0 and the surfaces get no texture
        // coordinates.
        if (coordinates != prim.attributes.end()) {
            if (!read_accessor(c.model, coordinates->second, p.coordinates, c.error)) return false;
            // Coordinates are looked up by the same vertex number as positions, so fewer of them
            // would be read past their end.
            if (p.coordinates.components != 2 || p.coordinates.count != p.position.count)
                return fail(c, format_text("TEXCOORD_%lld of mesh %lld does not match its positions", set, mesh));
        }
    }
    if (!prim.targets.empty()) c.skipped.insert("morph targets");
    p.indexed = prim.indices >= 0;
    if (p.indexed) {
        if (!read_accessor(c.model, prim.indices, p.indices, c.error)) return false;
        if (p.indices.components != 1) return fail(c, format_text("the indices of mesh %lld are not scalars", mesh));
        // fill_surfaces uses the indices unchecked, so one bad index has to fail the mesh here.
        // With 8 vertices 0 .. 7 pass; a signed -1 fails the first comparison and 8 the second.
        bool inside = true;
        with_index_reader(true, p.indices, [&](auto at) {
            const auto vertices = static_cast<double>(p.position.count);
            for (int64_t i = 0; i < p.indices.count; ++i) {
                const double v = at(i, 0);
                inside = inside && v >= 0 && v < vertices;
            }
        });
        if (!inside)
            return fail(c, format_text("mesh %lld has an index outside its %lld vertices", mesh, p.position.count));
    }
    // Without indices each vertex is used once, in order, so the vertex count takes the place of
    // the index count.
    p.surfaces = surface_count(prim.mode, p.indexed ? p.indices.count : p.position.count);
    if (p.surfaces < 0) return fail(c, format_text("mesh %lld has a primitive of unknown mode %lld", mesh, prim.mode));
    b.vertices += static_cast<uint64_t>(p.position.count);
    b.surfaces += static_cast<uint64_t>(p.surfaces);
    // Tested after every primitive. Each adds at most KOB_COUNT_MAX to a total already within it,
    // so the 64-bit sums cannot wrap.
    if (b.vertices > KOB_COUNT_MAX || b.surfaces > KOB_COUNT_MAX)
        return fail(c, format_text("mesh %lld is larger than a KOB file holds", mesh));
    b.primitives.push_back(p);
    return true;
}

// Writes one primitive's surfaces from `surface` on, its vertex 0 being the
// mesh's vertex `base`; `index` reads its indices, `uv` its texture coordinates.
template <class Index, class Uv>
void fill_surfaces(const Primitive &p, Index index, Uv uv, int32_t base, KobSurface *surfaces, int32_t &surface) {
    // make_mesh sets the count to 0 when the picture did not become a texture, so uv is then never
    // called.
    const bool coordinates = p.coordinates.count > 0;
    // Readers return doubles; the indices were checked to lie within the vertices, so the cast is
    // in range.
    auto at = [&](int64_t i) { return static_cast<int64_t>(index(i, 0)); };
    // Writes the next surface with one, two or three corners, according to how many are passed.
    // `surface` is the caller's counter and runs on across the primitives of a mesh.
    auto add = [&](int32_t kind, auto... corners) {
        KobSurface &s = surfaces[surface++];
        s.flags = kind;
        s.material = p.material;
        int k = 0;
        for (const int64_t v : {static_cast<int64_t>(corners)...}) {
            // Indices count from the primitive's own vertex 0, so a primitive that follows 100
            // vertices has base 100 and its index 3 becomes 103. The total was held to 31 bits, so
            // the sum fits.
            s.vertex[k] = base + static_cast<int32_t>(v);
            if (coordinates) {
                // glTF coordinates are fractions of the picture and the engine's are texels: with
                // a side of 256, 0.5 becomes 128. Values outside 0 .. 1 are scaled alike, not
                // wrapped.
                s.u[k] = static_cast<float>(KIM_TEXTURE_SIDE * uv(v, 0));
                s.v[k] = static_cast<float>(KIM_TEXTURE_SIDE * uv(v, 1));
            }
            ++k;
        }
    };
    // A glTF triangle (a, b, c), counter-clockwise in front, is written c, b, a.
    auto triangle = [&](int64_t a, int64_t b, int64_t c) { add(KOB_TRIANGLE, c, b, a); };
    const int64_t n = p.indexed ? p.indices.count : p.position.count;
    const int mode = p.mode;
    switch (mode) {
        case TINYGLTF_MODE_POINTS:
            for (int64_t i = 0; i < n; ++i) add(KOB_DOT, at(i));
            break;
        case TINYGLTF_MODE_LINE:
            // The bound i + 1 < n drops an unpaired last index.
            for (int64_t i = 0; i + 1 < n; i += 2) add(KOB_LINE, at(i), at(i + 1));
            break;
        case TINYGLTF_MODE_LINE_STRIP:
        case TINYGLTF_MODE_LINE_LOOP:
            for (int64_t i = 0; i + 1 < n; ++i) add(KOB_LINE, at(i), at(i + 1));
            // The closing line. With a single point there is none, as in surface_count.
            if (mode == TINYGLTF_MODE_LINE_LOOP && n > 1) add(KOB_LINE, at(n - 1), at(0));
            break;
        // Swapping the first two corners of odd triangles keeps one winding along the strip:
        // indices 0 .. 4 give (0, 1, 2), (2, 1, 3), (2, 3, 4), each then reversed by `triangle`.
        case TINYGLTF_MODE_TRIANGLE_STRIP:
            // Triangle i is (i, i+1, i+2) for even i and (i+1, i, i+2) for odd i.
            for (int64_t i = 0; i + 2 < n; ++i) triangle(at(i + i % 2), at(i + 1 - i % 2), at(i + 2));
            break;
        case TINYGLTF_MODE_TRIANGLE_FAN:
            // Every triangle shares index 0: five indices give (0, 1, 2), (0, 2, 3), (0, 3, 4).
            for (int64_t i = 1; i + 1 < n; ++i) triangle(at(0), at(i), at(i + 1));
            break;
        // Triangle lists and the unset mode -1; check_primitive has refused unknown modes.
        default:
            for (int64_t i = 0; i + 2 < n; i += 3) triangle(at(i), at(i + 1), at(i + 2));
            break;
    }
}

// Writes one primitive's vertices and surfaces from `vertex` and `surface` on.
void fill_primitive(const Primitive &p, double scale, KobObject *object, int32_t &vertex, int32_t &surface) {
    // Taken before the positions advance `vertex`, since the surfaces need the number of this
    // primitive's first vertex.
    const int32_t base = vertex;
    with_attribute_reader(p.position, [&](auto at) {
        for (int64_t i = 0; i < p.position.count; ++i)
            object->orgvertex[vertex++] = Vec3{static_cast<float>(scale * at(i, 0)), static_cast<float>(-scale * at(i, 1)),
                                               static_cast<float>(-scale * at(i, 2))};
    });
    // The nested calls pick both readers once per primitive, so fill_surfaces is compiled for each
    // pair of reader types and its loops need not ask for a type.
    with_index_reader(p.indexed, p.indices, [&](auto index) {
        with_attribute_reader(p.coordinates,
                              [&](auto uv) { fill_surfaces(p, index, uv, base, object->surfaces, surface); });
    });
}

// Turns one glTF mesh into one KobObject. All primitives are checked before the object is made, so
// bad data is refused before anything is allocated for it.
bool make_mesh(Converter &c, int mesh) {
    const tinygltf::Mesh &m = c.model.meshes[static_cast<std::size_t>(mesh)];
    MeshBuild b;
    for (const tinygltf::Primitive &prim : m.primitives) {
        if (!check_primitive(c, b, mesh, prim)) return false;
        // check_primitive has just pushed this entry; without the copy every primitive would be
        // written with mode 0.
        b.primitives.back().mode = prim.mode;
    }
    KobObject *object = kob_new();
    if (object == nullptr) return fail(c, "out of memory");
    const int number = static_cast<int>(c.out.meshes.size());
    // Handed to `out` at once, so that the failures below need no clean-up here: gltf_convert
    // frees the whole conversion.
    c.out.meshes.push_back(object);
    c.out.mesh_names.push_back(c.stem + "_m" + std::to_string(number) + ".kob");
    copy_name(object->name, sizeof object->name, m.name.empty() ? "mesh" + std::to_string(mesh) : m.name);
    // One texture record per picture the mesh's materials use.
    std::vector<int> texture_of_kim;
    // Materials that share a picture share a record: materials with images 4, 4 and 7 make two
    // records, in the order first met.
    for (int image : b.material_image) {
        const auto found = c.image_texture.find(image);
        if (image >= 0 && found != c.image_texture.end() &&
            std::find(texture_of_kim.begin(), texture_of_kim.end(), found->second) == texture_of_kim.end())
            texture_of_kim.push_back(found->second);
    }
    // The counts come before kob_alloc_arrays, which is given the object alone and has no other
    // way to know the sizes.
    object->nummaterial = static_cast<int32_t>(b.materials.size());
    object->numtexture = static_cast<int32_t>(texture_of_kim.size());
    object->numsurface = static_cast<int32_t>(b.surfaces);
    if (!kob_alloc_arrays(object) || !kob_set_vertex_count(object, static_cast<int32_t>(b.vertices)))
        return fail(c, "out of memory");
    for (std::size_t t = 0; t < texture_of_kim.size(); ++t)
        copy_name(object->textures[t].name, sizeof object->textures[t].name,
                  c.out.texture_names[static_cast<std::size_t>(texture_of_kim[t])]);
    for (std::size_t i = 0; i < b.materials.size(); ++i) {
        KobMaterial &km = object->materials[i] = b.materials[i];
        const auto found = c.image_texture.find(b.material_image[i]);
        // Covers materials without a picture as well as those whose picture failed: -1 is never a
        // key of the map.
        if (found == c.image_texture.end()) continue;
        km.flags |= KOB_TEXTURE;
        // A place in this mesh's own records, not the KIM number: a mesh that uses only KIM 3
        // refers to it as texture 0.
        km.texture = static_cast<int32_t>(
            std::find(texture_of_kim.begin(), texture_of_kim.end(), found->second) - texture_of_kim.begin());
    }
    // Running positions shared by all primitives; each continues where the one before it ended.
    int32_t vertex = 0, surface = 0;
    for (Primitive &p : b.primitives) {
        // Coordinates only for a material whose picture became a texture.
        if ((object->materials[p.material].flags & KOB_TEXTURE) == 0) p.coordinates.count = 0;
        fill_primitive(p, c.options.scale, object, vertex, surface);
    }
    // Lines and dots are not counted. A mesh counts once however many nodes show it.
    for (int32_t i = 0; i < object->numsurface; ++i) c.out.counts.triangles += object->surfaces[i].flags == KOB_TRIANGLE;
    c.out.counts.materials += object->nummaterial;
    return true;
}

// Checks the node graph: every index exists, no node has two parents (a
// scene root counts as a parent), and no node is its own ancestor.
bool check_nodes(Converter &c, const tinygltf::Scene &scene) {
    // Runs over all nodes of the file, not just the scene's. The rest of convert relies on it:
    // walk indexes nodes unchecked and would not end on a cycle.
    const std::size_t count = c.model.nodes.size();
    std::vector<int> parents(count, 0);
    for (int root : scene.nodes) {
        if (root < 0 || static_cast<std::size_t>(root) >= count)
            return fail(c, format_text("the scene names node %lld, which does not exist", root));
        ++parents[static_cast<std::size_t>(root)];
    }
    for (std::size_t n = 0; n < count; ++n) {
        const tinygltf::Node &node = c.model.nodes[n];
        for (int child : node.children) {
            if (child < 0 || static_cast<std::size_t>(child) >= count)
                return fail(c, format_text("node %lld names child %lld, which does not exist",
                                           static_cast<long long>(n), child));
            // Scene roots were counted above, so a root that is also some node's child reaches 2
            // here and is refused.
            if (++parents[static_cast<std::size_t>(child)] > 1)
                return fail(c, format_text("node %lld has two parents", child));
        }
        // Translation, rotation, scale and matrix are gathered into one list so that a single test
        // covers them; parts the file leaves out are empty and add nothing.
        std::vector<double> numbers = node.translation;
        numbers.insert(numbers.end(), node.rotation.begin(), node.rotation.end());
        numbers.insert(numbers.end(), node.scale.begin(), node.scale.end());
        numbers.insert(numbers.end(), node.matrix.begin(), node.matrix.end());
        if (!finite_all(numbers))
            return fail(c, format_text("node %lld has a transform that is not finite", static_cast<long long>(n)));
        if (node.mesh >= static_cast<int>(c.model.meshes.size()))
            return fail(c, format_text("node %lld names mesh %lld, which does not exist",
                                       static_cast<long long>(n), node.mesh));
    }
    // With at most one parent each, a cycle is a loop of nodes that no root reaches.
    std::vector<char> state(count, 0);  // 0 unseen, 1 on the path, 2 done
    for (std::size_t start = 0; start < count; ++start) {
        // The path holds each node with the place of its next child to visit. Kept in a vector
        // rather than by recursion, so a very deep graph cannot exhaust the call stack.
        std::vector<std::pair<std::size_t, std::size_t>> path{{start, 0}};
        if (state[start] != 0) continue;
        state[start] = 1;
        while (!path.empty()) {
            // References into the path's last entry, so they end with the pop_back or emplace_back
            // below. `next` has to be advanced before the child is pushed, as the line that reads
            // the child does.
            auto &[n, next] = path.back();
            const std::vector<int> &children = c.model.nodes[n].children;
            if (next == children.size()) {
                state[n] = 2;
                path.pop_back();
                continue;
            }
            const auto child = static_cast<std::size_t>(children[next++]);
            // State 1 marks an ancestor still on the path, so meeting it closes a loop. Nodes 3
            // and 4 that name each other have one parent each and pass the test above; starting at
            // 3, the path goes to 4 and finds 3 again.
            if (state[child] == 1) return fail(c, format_text("the node graph has a cycle through node %lld",
                                                              static_cast<long long>(child)));
            if (state[child] == 0) {
                state[child] = 1;
                path.emplace_back(child, 0);
            }
        }
    }
    return true;
}

// The scene's nodes in depth-first order with each one's parent (-1 at a
// root), without recursion: a chain of nodes may be as deep as the file is long.
void walk(const Model &model, const std::vector<int> &roots, std::vector<std::pair<int, int>> &order) {
    // Roots and children are pushed in reverse, so that they come off in the file's order. If 0
    // has children 1 and 2, and 1 has child 3, the order is 0, 1, 3, 2. A parent always comes
    // before its children, which convert depends on.
    std::vector<std::pair<int, int>> stack;
    for (auto root = roots.rbegin(); root != roots.rend(); ++root) stack.emplace_back(*root, -1);
    while (!stack.empty()) {
        // A copy, not a reference, because the entry is popped on the next line.
        const auto [node, parent] = stack.back();
        stack.pop_back();
        order.emplace_back(node, parent);
        const std::vector<int> &children = model.nodes[static_cast<std::size_t>(node)].children;
        for (auto child = children.rbegin(); child != children.rend(); ++child) stack.emplace_back(*child, node);
    }
}

// A light at its node's world place, moving as the node and its parents
// move; a directional light far back against the direction it shines.
bool add_light(Converter &c, const tinygltf::Light &light, int node, const GltfAnimOptions &anim,
               GltfAnimCounts *anim_counts) {
    double back = 0;
    if (light.type == "directional") {
        // A glTF light shines along its node's -Z, and `back` moves the place along +Z. From far
        // off, an omni light's rays arrive nearly parallel.
        back = 1000.0;
        if (!c.directional_noted)
            c.out.warnings.push_back("a directional light becomes an omni light 1000 units back along its beam");
        c.directional_noted = true;
    } else if (light.type == "spot") {
        // Converted like a point light; convert reports the number of lost cones.
        ++c.spot_lights;
    }
    Track *track = gltf_node_world_track(c.model, node, anim, anim_counts, nullptr, &c.error, back);
    // An empty error is how gltf_node_world_track says that memory ran out; otherwise its own
    // reason is kept.
    if (track == nullptr) return c.error.empty() ? fail(c, "out of memory") : false;
    SceneLight *data = light_create();
    SceneItem *item = data != nullptr ? item_create() : nullptr;
    // Nothing is linked into the scene yet, so the track and the light data have to be released
    // here.
    if (item == nullptr) {
        track_free(track);
        memory_free(data);
        return fail(c, "out of memory");
    }
    data->flags = LIGHT_OMNI;
    // A colour that does not have three components counts as white.
    std::vector<double> colour = light.color.size() == 3 ? light.color : std::vector<double>{1, 1, 1};
    for (int k = 0; k < 3; ++k) data->colour[k] = srgb_byte(colour[static_cast<std::size_t>(k)]);
    // The engine's light gets full intensity whatever the glTF light gives.
    data->intensity = 1.0f;
    item->type = ITEM_LIGHT;
    item->data = data;
    item->track = track;
    // No parent: the track already holds the world transform, and a parent would apply its motion
    // a second time.
    item->parent_index = -1;
    // Lights are a list of their own, appended in order.
    SceneItem **end = &c.out.scene->lights;
    SceneItem *prev = nullptr;
    // `end` points at the link to fill. For an empty list that is the scene's own head pointer, so
    // the first light needs no case of its own, and its prev stays null.
    while (*end != nullptr) {
        prev = *end;
        end = &(*end)->next;
    }
    item->prev = prev;
    *end = item;
    return true;
}

int scene_index(const Model &model, const GltfOptions &options) {
    // The option wins when it is not negative, then the file's default scene, then scene 0.
    // Whether that scene exists is for the caller to check.
    if (options.scene >= 0) return options.scene;
    return model.defaultScene >= 0 ? model.defaultScene : 0;
}

bool convert(Converter &c) {
    const Model &model = c.model;
    // The dot is part of the test, so "2.0" passes and "20" does not.
    if (model.asset.version.rfind("2.", 0) != 0)
        return fail(c, "asset version " + (model.asset.version.empty() ? "(none)" : model.asset.version) +
                           " is not 2.x");
    for (const std::string &required : model.extensionsRequired)
        if (required != "KHR_lights_punctual") return fail(c, "required extension " + required + " is not read");
    const int chosen = scene_index(model, c.options);
    if (chosen < 0 || static_cast<std::size_t>(chosen) >= model.scenes.size())
        return fail(c, model.scenes.empty() ? std::string("no scene to convert")
                                            : format_text("scene %lld does not exist (the file has %lld)", chosen,
                                                          static_cast<long long>(model.scenes.size())));
    const tinygltf::Scene &scene = model.scenes[static_cast<std::size_t>(chosen)];
    // Before anything else uses the graph, because the steps below index nodes and meshes without
    // checks.
    if (!check_nodes(c, scene)) return false;
    // Index 0 passes even when the file has no animations, and the nodes then keep their static
    // transforms. Any higher index has to exist; a negative one asks for none.
    if (c.options.animation >= static_cast<int>(model.animations.size()) && c.options.animation > 0)
        return fail(c, format_text("animation %lld does not exist", c.options.animation));

    std::vector<std::pair<int, int>> order;
    walk(model, scene.nodes, order);

    // Which nodes become objects: those with a mesh and their ancestors.
    std::vector<char> kept(model.nodes.size(), 0);
    // Backwards, so children come before their parents and one pass carries the mark all the way
    // up: with a chain 0, 1, 2 and a mesh on 2, node 2 marks 1 and then 1 marks 0.
    for (auto it = order.rbegin(); it != order.rend(); ++it) {
        const auto n = static_cast<std::size_t>(it->first);
        if (model.nodes[n].mesh >= 0) kept[n] = 1;
        if (kept[n] && it->second >= 0) kept[static_cast<std::size_t>(it->second)] = 1;
    }
    // Meshes and pictures in the file's order, among those the scene uses.
    std::set<int> meshes, images;
    // Sets, so a mesh shown by several nodes is converted once and numbering does not depend on
    // the order of the walk.
    for (const auto &[n, parent] : order) {
        const int mesh = model.nodes[static_cast<std::size_t>(n)].mesh;
        if (mesh < 0) continue;
        meshes.insert(mesh);
        for (const tinygltf::Primitive &prim : model.meshes[static_cast<std::size_t>(mesh)].primitives)
            if (const int image = base_colour_image(model, prim.material); image >= 0) images.insert(image);
    }
    // Textures before meshes: make_mesh looks up the KIM numbers and copies the file names made
    // here.
    if (!make_textures(c, images)) return false;
    c.mesh_file.assign(model.meshes.size(), -1);
    for (int mesh : meshes) {
        // The number make_mesh is about to give, read before it adds the object to the list.
        c.mesh_file[static_cast<std::size_t>(mesh)] = static_cast<int>(c.out.meshes.size());
        if (!make_mesh(c, mesh)) return false;
    }
    c.out.counts.meshes = static_cast<int32_t>(c.out.meshes.size());

    c.out.scene = scene_create();
    if (c.out.scene == nullptr) return fail(c, "out of memory");
    c.out.scene->fps = static_cast<float>(c.options.fps);
    GltfAnimOptions anim;
    anim.animation = model.animations.empty() ? -1 : c.options.animation;
    anim.fps = c.options.fps;
    anim.scale = c.options.scale;
    GltfAnimCounts anim_counts;
    bool shear_noted = false;
    // The place of each node's object in the list, -1 for a node that has none.
    std::vector<int> object_number(model.nodes.size(), -1);
    int camera_seen = 0;
    SceneItem *last_object = nullptr;
    for (const auto &[n, parent] : order) {
        const tinygltf::Node &node = model.nodes[static_cast<std::size_t>(n)];
        bool sheared = false;
        if (kept[static_cast<std::size_t>(n)]) {
            SceneItem *item = item_create();
            if (item == nullptr) return fail(c, "out of memory");
            item->track = gltf_node_track(model, n, anim, &anim_counts, &sheared, &c.error);
            // The item is not linked in yet, so it is freed here; freeing the conversion would not
            // reach it.
            if (item->track == nullptr) {
                item_free(item);
                if (c.error.empty()) c.error = "out of memory";
                return false;
            }
            item->type = node.mesh >= 0 ? ITEM_KOB : ITEM_NULL;
            // Parent numbers count from 1, so the child of the first object gets 1, and -1 means
            // no parent. The parent's number is already known: walk puts parents first, and every
            // ancestor of a kept node is kept.
            item->parent_index = parent >= 0 ? object_number[static_cast<std::size_t>(parent)] + 1 : -1;
            object_number[static_cast<std::size_t>(n)] = static_cast<int>(c.out.object_files.size());
            // Appended at the list's end, kept here: the list may be long.
            item->prev = last_object;
            (last_object != nullptr ? last_object->next : c.out.scene->objects) = item;
            last_object = item;
            // Points into the strings of mesh_names, which must not change or move from here on.
            // That holds because every mesh was made before this loop.
            c.out.object_files.push_back(
                node.mesh >= 0
                    ? c.out.mesh_names[static_cast<std::size_t>(c.mesh_file[static_cast<std::size_t>(node.mesh)])]
                          .c_str()
                    : nullptr);
            ++c.out.counts.nodes;
        }
        if (sheared && !shear_noted) {
            c.out.warnings.push_back("a node matrix with shear is kept as its nearest translation, rotation and scale");
            shear_noted = true;
        }
        // Cameras count in walk order whether chosen or not, so the counter must advance at each
        // one; the option picks by that count, not by the glTF camera index.
        if (node.camera >= 0 && camera_seen++ == c.options.camera && c.out.scene->camera == nullptr) {
            SceneCamera *camera = camera_create();
            if (camera == nullptr) return fail(c, "out of memory");
            // Attached before its track is made, so that a failure frees it along with the scene.
            c.out.scene->camera = camera;
            // The camera hangs from no object: it takes its node's world motion.
            camera->track = gltf_node_world_track(model, n, anim, &anim_counts, &sheared, &c.error);
            if (camera->track == nullptr) return c.error.empty() ? fail(c, "out of memory") : false;
        }
        // Lights and cameras are taken from nodes without an object too, since their tracks hold
        // world transforms and need no parent in the scene.
        const auto light = node.extensions.find("KHR_lights_punctual");
        if (light != node.extensions.end() && light->second.Has("light")) {
            // An index outside the model's lights is passed over without an error.
            const int index = light->second.Get("light").GetNumberAsInt();
            if (index >= 0 && static_cast<std::size_t>(index) < model.lights.size() &&
                !add_light(c, model.lights[static_cast<std::size_t>(index)], n, anim, &anim_counts))
                return false;
        }
    }
    // Camera 0 may be missing, as a scene need not have one; a higher number was asked for and
    // must exist.
    if (c.options.camera > 0 && c.out.scene->camera == nullptr)
        return fail(c, format_text("camera %lld does not exist (the scene has %lld)", c.options.camera, camera_seen));
    if (camera_seen > 0) c.skipped.insert("camera field of view and clipping planes");
    c.out.counts.frames = anim_counts.frames;
    c.out.counts.keys += anim_counts.keys;
    // Put into the set as text, since the report is one list of names.
    if (anim_counts.skipped > 0) c.skipped.insert(std::to_string(anim_counts.skipped) + " animation channels");
    if (c.spot_lights > 0) c.skipped.insert(std::to_string(c.spot_lights) + " spot cones (made omni)");
    for (const tinygltf::Node &node : model.nodes)
        if (node.skin >= 0) c.skipped.insert("skins");
    // Joined in the set's sorted order, with no separator before the first.
    for (const std::string &name : c.skipped) c.out.skipped += (c.out.skipped.empty() ? "" : ", ") + name;
    return true;
}

}  // namespace

// Frees what the conversion owns and leaves it empty, so a second call finds nothing to free.
// gltf_convert relies on this: it calls it on entry and again after a failure.
void gltf_conversion_free(GltfConversion &conversion) {
    if (conversion.scene != nullptr) {
        // The meshes are the conversion's, shared among objects: no item owns one.
        scene_free_all(conversion.scene);
    }
    for (KobObject *mesh : conversion.meshes) kob_free(mesh);
    for (KimImage *texture : conversion.textures) kim_free(texture);
    conversion = GltfConversion{};
}

// Returns 1 with the result in `out`, or 0 with `error` set and `out` empty. The steps run from
// cheap to costly: find the JSON, check its types, let tinygltf load the model, then convert it.
int gltf_convert(const uint8_t *bytes, std::size_t size, const std::string &folder, const std::string &stem,
                 const GltfOptions &options, GltfConversion &out, std::string &error) {
    // Releases an earlier result, so `out` must be an initialised conversion, empty or filled,
    // never raw memory.
    gltf_conversion_free(out);
    error.clear();
    // The loader takes the length as an unsigned int, and a larger size would be cut by the casts
    // below.
    if (size > UINT32_MAX) {
        error = "the file is too large";
        return 0;
    }
    std::string_view json;
    // Ahead of the loader, because it passes over some properties of the wrong type in silence and
    // the conversion would then work on defaults.
    if (!json_of(bytes, size, json, error) || !check_json(json, error)) return 0;
    tinygltf::TinyGLTF loader;
    // The callbacks have to be set before loading, which is when the loader calls them.
    loader.SetImageLoader(keep_picture_bytes, nullptr);
    if (!options.external_files)
        loader.SetFsCallbacks({file_exists_never, path_as_is, no_external_file, write_never, nullptr});
    // Lives to the end of this function. The accessor reads point into its buffers, but what goes
    // into `out` is made of the conversion's own objects.
    Model model;
    std::string err, warn;
    // The same test as in json_of, so the text that was checked is the text that is loaded.
    const bool binary = size >= 4 && std::memcmp(bytes, "glTF", 4) == 0;
    const bool loaded =
        binary ? loader.LoadBinaryFromMemory(&model, &err, &warn, bytes, static_cast<unsigned int>(size), folder)
               : loader.LoadASCIIFromString(&model, &err, &warn, reinterpret_cast<const char *>(bytes),
                                            static_cast<unsigned int>(size), folder);
    if (!loaded) {
        error = first_line(err);
        return 0;
    }
    // Filled by position, so the values must follow the order of Converter's members.
    Converter c{model, options, stem, out, error, {}, {}, {}, 0, false};
    if (!convert(c)) {
        // Whatever was built before the failure hangs from `out`, so one call releases it.
        gltf_conversion_free(out);
        if (error.empty()) error = "out of memory";
        return 0;
    }
    return 1;
}
