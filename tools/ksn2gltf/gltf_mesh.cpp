#include "gltf_mesh.h"

#include <array>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "image/kim.h"
#include "image/pixel_convert.h"
#include "image/png_picture.h"

namespace {

constexpr double TEXELS = 256.0;  // the engine's texture side, which coordinates count in
constexpr int GLTF_REPEAT = 10497;
constexpr int GLTF_MODE_POINTS = 0, GLTF_MODE_LINES = 1, GLTF_MODE_TRIANGLES = 4;

// The plane a picture is written from: true colour, else the palette's
// colours, else 5-6-5 widened, else the 32-bit plane's colour bytes.
uint32_t picture_plane(const KimImage *image) {
    for (const uint32_t flag : {KIM_24BIT, KIM_8BIT, KIM_16BIT, KIM_32BIT})
        if ((image->flags & flag) != 0 && kim_plane(flag)->data(*image) != nullptr &&
            (flag != KIM_8BIT || image->palette != nullptr))
            return flag;
    return 0;
}

struct PictureRows {
    const KimImage *image;
    uint32_t plane;
};

void fill_rgb_row(const void *source, int32_t y, uint8_t *out) {
    const auto &rows = *static_cast<const PictureRows *>(source);
    const int64_t width = rows.image->width;
    kim_plane_rgb(*rows.image, rows.plane, int64_t{y} * width, width, out);
}

// The picture as PNG bytes; false when it has no colour plane or cannot be encoded.
bool encode_png(const KimImage *image, std::vector<uint8_t> &png) {
    const PictureRows source{image, picture_plane(image)};
    if (source.plane == 0 || image->width < 1 || image->height < 1) return false;
    PngRows rows;
    rows.width = image->width;
    rows.height = image->height;
    rows.format = PngFormat::Rgb;
    rows.fill_row = fill_rgb_row;
    rows.source = &source;
    char *bytes = nullptr;
    std::size_t size = 0;
    std::FILE *stream = open_memstream(&bytes, &size);
    if (stream == nullptr) return false;
    const int written = png_write_stream(stream, rows);
    std::fclose(stream);
    if (written) png.assign(bytes, bytes + size);
    std::free(bytes);
    return written != 0;
}

// The glTF texture of a KOB material, -1 when it has none or its picture
// cannot be read (told once per texture name); -2 on a failure to encode.
int material_texture(GltfDocument &doc, GltfMeshContext &c, const KobObject *mesh, const KobMaterial &m,
                     std::string &error) {
    if ((m.flags & KOB_TEXTURE) == 0 || m.texture < 0 || m.texture >= mesh->numtexture) return -1;
    const KobTexture &t = mesh->textures[m.texture];
    const std::string name(t.name, strnlen(t.name, sizeof t.name));
    if (const auto found = c.texture_of.find(t.image); t.image != nullptr && found != c.texture_of.end())
        return found->second;
    std::vector<uint8_t> png;
    if (t.image == nullptr || picture_plane(t.image) == 0) {
        if (c.unreadable.insert(name).second)
            c.warnings.push_back("Texture " + name + " cannot be read; its materials keep their colour");
        return -1;
    }
    if (!encode_png(t.image, png)) {
        error = "texture " + name + " cannot be encoded as PNG: " + std::strerror(errno != 0 ? errno : ENOMEM);
        return -2;
    }
    if (c.sampler < 0) c.sampler = gltf_push(doc, "samplers", {{"wrapS", GLTF_REPEAT}, {"wrapT", GLTF_REPEAT}});
    const int image = gltf_add_png(doc, std::move(png));
    const int texture = gltf_push(doc, "textures", {{"sampler", c.sampler}, {"source", image}});
    c.texture_of[t.image] = texture;
    ++c.counts.textures;
    return texture;
}

std::string text_of(const char *field, std::size_t capacity) {
    std::string s(field, strnlen(field, capacity));
    while (!s.empty() && s.back() == ' ') s.pop_back();
    while (!s.empty() && s.front() == ' ') s.erase(s.begin());
    return s;
}

// The glTF vertices of one primitive being made. A KOB vertex becomes one
// vertex per different normal and texture coordinates among its corners:
// they are chained from the KOB vertex, and told apart by what was written
// for them. A smooth material's normal belongs to the KOB vertex, so it
// tells nothing apart, except where that normal is zero and the face's own
// stands in.
struct PrimitiveBuild {
    GltfFloats positions, normals, uvs;
    GltfArray<uint32_t> indices;
    GltfArray<int32_t> head;  // per KOB vertex: its latest glTF vertex, -1 none
    GltfArray<int32_t> more;  // per glTF vertex: the one made before it of the same KOB vertex, -1 none
    bool chained = true;      // false: no KOB vertex can have two, and `more` is not kept
};

// The unit vector along (x, y, z), or none (false) for a zero or non-finite one.
bool unit(double x, double y, double z, float (&out)[3]) {
    const double length = std::sqrt(x * x + y * y + z * z);
    if (!(length > 0) || !std::isfinite(length)) return false;
    out[0] = static_cast<float>(x / length);
    out[1] = static_cast<float>(y / length);
    out[2] = static_cast<float>(z / length);
    return true;
}

// A vertex's glTF normal: the KOB's, turned into glTF's axes, or none.
bool vertex_normal(const KobObject *mesh, int32_t v, float (&out)[3]) {
    const Vec3 &n = mesh->orgnormal[v];
    return unit(n.x, -n.y, -n.z, out);
}

// A KOB triangle's glTF face normal, towards the side the engine shows:
// (P2 - P0) x (P1 - P0) in the engine's axes, turned into glTF's. Any unit
// vector for a triangle without area.
void face_normal(const KobObject *mesh, const KobSurface &s, float (&out)[3]) {
    const Vec3 &p0 = mesh->orgvertex[s.vertex[0]], &p1 = mesh->orgvertex[s.vertex[1]],
               &p2 = mesh->orgvertex[s.vertex[2]];
    const double a[3] = {double{p2.x} - p0.x, double{p2.y} - p0.y, double{p2.z} - p0.z};
    const double b[3] = {double{p1.x} - p0.x, double{p1.y} - p0.y, double{p1.z} - p0.z};
    const double n[3] = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
    if (!unit(n[0], -n[1], -n[2], out)) out[0] = 0, out[1] = 0, out[2] = 1;
}

// The glTF vertex of KOB vertex `v` with `normal` and `uv` (either may be
// null: not written); `key_normal` says whether the normal tells vertices
// apart, a non-null `uv` that the coordinates do.
uint32_t vertex_for(PrimitiveBuild &b, const KobObject *mesh, double scale, int32_t v, const float *normal,
                    bool key_normal, const float *uv) {
    const auto at = static_cast<std::size_t>(v);
    if (!b.chained && b.head[at] >= 0) return static_cast<uint32_t>(b.head[at]);
    for (int32_t k = b.chained ? b.head[at] : -1; k >= 0; k = b.more[static_cast<std::size_t>(k)]) {
        const auto i = static_cast<std::size_t>(k);
        // Compared as numbers: a normal of -0 is the normal of 0.
        if (key_normal &&
            !(b.normals[i * 3] == normal[0] && b.normals[i * 3 + 1] == normal[1] && b.normals[i * 3 + 2] == normal[2]))
            continue;
        if (uv != nullptr && !(b.uvs[i * 2] == uv[0] && b.uvs[i * 2 + 1] == uv[1])) continue;
        return static_cast<uint32_t>(k);
    }
    const auto index = static_cast<int32_t>(b.positions.size() / 3);
    if (b.chained) b.more.push_back(b.head[at]);
    b.head[at] = index;
    const Vec3 &p = mesh->orgvertex[v];
    b.positions.insert(b.positions.end(), {static_cast<float>(p.x / scale), static_cast<float>(-p.y / scale),
                                           static_cast<float>(-p.z / scale)});
    if (normal != nullptr) b.normals.insert(b.normals.end(), normal, normal + 3);
    if (uv != nullptr) b.uvs.insert(b.uvs.end(), uv, uv + 2);
    return static_cast<uint32_t>(index);
}

void reset(PrimitiveBuild &b, std::size_t surfaces, int corners, bool triangles, bool textured, bool chained) {
    std::fill(b.head.begin(), b.head.end(), -1);
    b.chained = chained;
    // The arrays move into the document: each primitive starts new ones, at
    // the size of a mesh whose vertices are not split.
    const std::size_t vertices = std::min(b.head.size(), surfaces * static_cast<std::size_t>(corners));
    b.positions = {};
    b.normals = {};
    b.uvs = {};
    b.indices = {};
    b.more.clear();
    b.positions.reserve(vertices * 3);
    if (triangles) b.normals.reserve(vertices * 3);
    if (textured) b.uvs.reserve(vertices * 2);
    b.indices.reserve(surfaces * static_cast<std::size_t>(corners));
    if (chained) b.more.reserve(vertices);
}

// The surfaces of one material and kind (`count` of them, the first at
// `first`) as glTF vertices and indices.
void build_primitive(PrimitiveBuild &b, const KobObject *mesh, double scale, int32_t material, int32_t kind,
                     int32_t first, std::size_t count, bool smooth, bool textured) {
    for (int32_t i = first; count > 0; ++i) {
        const KobSurface &s = mesh->surfaces[i];
        if (s.material != material || s.flags != kind) continue;
        --count;
        if (kind != KOB_TRIANGLE) {
            const int corners = kind == KOB_LINE ? 2 : 1;
            for (int k = 0; k < corners; ++k)
                b.indices.push_back(vertex_for(b, mesh, scale, s.vertex[k], nullptr, false, nullptr));
            continue;
        }
        float face[3] = {0, 0, 1};
        bool face_made = false;
        if (!smooth) face_normal(mesh, s, face), face_made = true;
        // glTF's corner order: counter-clockwise in front.
        for (const int k : {2, 1, 0}) {
            const int32_t v = s.vertex[k];
            const float uv[2] = {static_cast<float>(s.u[k] / TEXELS), static_cast<float>(s.v[k] / TEXELS)};
            const Vec3 &n = mesh->orgnormal[v];
            if (smooth && (n.x != 0 || n.y != 0 || n.z != 0)) {
                // The vertex's own normal: made once, with the vertex.
                const int32_t made = b.head[static_cast<std::size_t>(v)];
                if (made >= 0 && !textured) {
                    b.indices.push_back(static_cast<uint32_t>(made));
                    continue;
                }
                float normal[3];
                if (vertex_normal(mesh, v, normal)) {
                    b.indices.push_back(vertex_for(b, mesh, scale, v, normal, false, textured ? uv : nullptr));
                    continue;
                }
            }
            if (!face_made) face_normal(mesh, s, face), face_made = true;
            b.indices.push_back(vertex_for(b, mesh, scale, v, face, true, textured ? uv : nullptr));
        }
    }
}

nlohmann::json material_json(const KobMaterial &m, int texture) {
    const double colour[4] = {gltf_linear(m.color[0]), gltf_linear(m.color[1]), gltf_linear(m.color[2]), 1.0};
    nlohmann::json pbr = {{"baseColorFactor", colour}, {"metallicFactor", 0.0}, {"roughnessFactor", 1.0}};
    if (texture >= 0) pbr["baseColorTexture"] = {{"index", texture}};
    nlohmann::json material = {{"pbrMetallicRoughness", pbr}};
    const std::string name = text_of(m.name, sizeof m.name);
    if (!name.empty()) material["name"] = name;
    if ((m.flags & KOB_DOUBLESIDED) != 0) material["doubleSided"] = true;
    return material;
}

int add_indices(GltfDocument &doc, GltfArray<uint32_t> indices, int64_t vertices) {
    const auto count = static_cast<int64_t>(indices.size());
    GltfChunk chunk;
    // 16 bits where every index fits below 65535, the value kept for primitive restart.
    const bool narrow = vertices <= 65535;
    if (narrow)
        chunk.shorts.assign(indices.begin(), indices.end());
    else
        chunk.words = std::move(indices);
    const int view = gltf_add_view(doc, std::move(chunk), GLTF_ELEMENT_ARRAY_BUFFER);
    return gltf_add_accessor(doc, view, narrow ? GLTF_UNSIGNED_SHORT : GLTF_UNSIGNED_INT, count, "SCALAR", false);
}

}  // namespace

double gltf_linear(uint8_t srgb) {
    const double c = srgb / 255.0;
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

int gltf_add_mesh(GltfDocument &doc, GltfMeshContext &c, const KobObject *mesh, std::string &error) {
    // How many surfaces each material has of each kind, and where the first
    // one is: a material's surfaces usually lie together.
    constexpr int32_t KINDS[3] = {KOB_TRIANGLE, KOB_LINE, KOB_DOT};
    struct Group {
        std::size_t count = 0;
        int32_t first = 0;
    };
    std::vector<std::array<Group, 3>> groups(static_cast<std::size_t>(std::max(mesh->nummaterial, 0)));
    for (int32_t i = 0; i < mesh->numsurface; ++i) {
        const KobSurface &s = mesh->surfaces[i];
        if (s.material < 0 || s.material >= mesh->nummaterial) continue;
        for (int k = 0; k < 3; ++k)
            if (s.flags == KINDS[k]) {
                Group &g = groups[static_cast<std::size_t>(s.material)][static_cast<std::size_t>(k)];
                if (g.count++ == 0) g.first = i;
            }
    }
    bool zero_normals = false;
    for (int32_t v = 0; v < mesh->numvertex && !zero_normals; ++v) {
        const Vec3 &n = mesh->orgnormal[v];
        zero_normals = n.x == 0 && n.y == 0 && n.z == 0;
    }
    nlohmann::json primitives = nlohmann::json::array();
    PrimitiveBuild b;
    b.head.assign(static_cast<std::size_t>(std::max(mesh->numvertex, 0)), -1);
    for (int32_t m = 0; m < mesh->nummaterial; ++m) {
        const auto &kinds = groups[static_cast<std::size_t>(m)];
        if (kinds[0].count + kinds[1].count + kinds[2].count == 0) continue;
        const KobMaterial &km = mesh->materials[m];
        const int texture = material_texture(doc, c, mesh, km, error);
        if (texture == -2) return -2;
        const int material = gltf_push(doc, "materials", material_json(km, texture));
        // Lines and dots have no texture coordinates, which a textured glTF
        // material needs: they take the colour alone, as a material of its own.
        int plain = texture < 0 ? material : -1;
        ++c.counts.materials;
        for (int k = 0; k < 3; ++k) {
            const Group &group = kinds[static_cast<std::size_t>(k)];
            if (group.count == 0) continue;
            const int32_t kind = KINDS[k];
            const bool triangles = kind == KOB_TRIANGLE, textured = triangles && texture >= 0;
            const int corners = triangles ? 3 : kind == KOB_LINE ? 2 : 1;
            if (!triangles && plain < 0) {
                plain = gltf_push(doc, "materials", material_json(km, -1));
                ++c.counts.materials;
            }
            // Only a smooth, untextured primitive whose vertex normals are
            // all there gives each KOB vertex one glTF vertex.
            const bool smooth = (km.flags & KOB_GOURAUD) != 0;
            reset(b, group.count, corners, triangles, textured,
                  !triangles ? false : !smooth || textured || zero_normals);
            build_primitive(b, mesh, c.scale, m, kind, group.first, group.count, smooth, textured);
            const auto vertices = static_cast<int64_t>(b.positions.size() / 3);
            nlohmann::json attributes = {
                {"POSITION", gltf_add_floats(doc, std::move(b.positions), 3, "VEC3", true, GLTF_ARRAY_BUFFER)}};
            if (triangles)
                attributes["NORMAL"] = gltf_add_floats(doc, std::move(b.normals), 3, "VEC3", false, GLTF_ARRAY_BUFFER);
            if (textured)
                attributes["TEXCOORD_0"] = gltf_add_floats(doc, std::move(b.uvs), 2, "VEC2", false, GLTF_ARRAY_BUFFER);
            const int mode = triangles ? GLTF_MODE_TRIANGLES : kind == KOB_LINE ? GLTF_MODE_LINES : GLTF_MODE_POINTS;
            primitives.push_back({{"attributes", attributes},
                                  {"indices", add_indices(doc, std::move(b.indices), vertices)},
                                  {"material", triangles ? material : plain},
                                  {"mode", mode}});
            const auto count = static_cast<int32_t>(group.count);
            (triangles ? c.counts.triangles : kind == KOB_LINE ? c.counts.lines : c.counts.dots) += count;
        }
    }
    if (primitives.empty()) return -1;
    nlohmann::json gltf_mesh = {{"primitives", primitives}};
    const std::string name = text_of(mesh->name, sizeof mesh->name);
    if (!name.empty()) gltf_mesh["name"] = name;
    ++c.counts.meshes;
    return gltf_push(doc, "meshes", std::move(gltf_mesh));
}
