#include "gltf_mesh.h"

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
    const KimImage *image = rows.image;
    const std::size_t w = static_cast<std::size_t>(image->width), first = static_cast<std::size_t>(y) * w;
    for (std::size_t x = 0; x < w; ++x) {
        uint8_t *rgb = out + x * 3;
        switch (rows.plane) {
            case KIM_24BIT: std::memcpy(rgb, image->pixels24 + (first + x) * 3, 3); break;
            case KIM_32BIT: std::memcpy(rgb, image->pixels32 + (first + x) * 4, 3); break;
            case KIM_8BIT: std::memcpy(rgb, image->palette + image->indices[first + x] * 3, 3); break;
            default: {
                const unsigned p = image->pixels16[first + x];
                rgb[0] = widen5(p >> 11);
                rgb[1] = widen6(p >> 5);
                rgb[2] = widen5(p);
            }
        }
    }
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
    if (c.sampler < 0)
        c.sampler = gltf_push(doc, "samplers", {{"wrapS", GLTF_REPEAT}, {"wrapT", GLTF_REPEAT}});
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

// One KOB vertex's glTF vertices in the primitive being made: each with the
// normal and texture coordinates it was made for, chained from the KOB vertex.
struct Split {
    float n[3], uv[2];
    uint32_t index;
    int32_t next;
};

struct PrimitiveBuild {
    std::vector<float> positions, normals, uvs;
    std::vector<uint32_t> indices;
    std::vector<int32_t> head;  // per KOB vertex: first Split, -1 none
    std::vector<int32_t> touched;
    std::vector<Split> splits;
};

void unit(double (&v)[3]) {
    const double length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    if (length > 0 && std::isfinite(length))
        for (double &x : v) x /= length;
}

bool is_zero(const double (&v)[3]) { return v[0] == 0 && v[1] == 0 && v[2] == 0; }

// The glTF position of KOB vertex `v`.
void position_of(const KobObject *mesh, int32_t v, double scale, double (&p)[3]) {
    const Vec3 &q = mesh->orgvertex[v];
    p[0] = q.x / scale;
    p[1] = -q.y / scale;
    p[2] = -q.z / scale;
}

uint32_t vertex_for(PrimitiveBuild &b, const KobObject *mesh, double scale, int32_t v, const float *n,
                    const float *uv) {
    for (int32_t at = b.head[static_cast<std::size_t>(v)]; at >= 0; at = b.splits[static_cast<std::size_t>(at)].next) {
        const Split &s = b.splits[static_cast<std::size_t>(at)];
        // Compared as numbers: a normal of -0 is the normal of 0.
        if ((n == nullptr || (s.n[0] == n[0] && s.n[1] == n[1] && s.n[2] == n[2])) &&
            (uv == nullptr || (s.uv[0] == uv[0] && s.uv[1] == uv[1])))
            return s.index;
    }
    Split s{};
    if (n != nullptr) std::memcpy(s.n, n, sizeof s.n);
    if (uv != nullptr) std::memcpy(s.uv, uv, sizeof s.uv);
    s.index = static_cast<uint32_t>(b.positions.size() / 3);
    s.next = b.head[static_cast<std::size_t>(v)];
    if (s.next < 0) b.touched.push_back(v);
    b.head[static_cast<std::size_t>(v)] = static_cast<int32_t>(b.splits.size());
    b.splits.push_back(s);
    double p[3];
    position_of(mesh, v, scale, p);
    for (const double x : p) b.positions.push_back(static_cast<float>(x));
    if (n != nullptr) b.normals.insert(b.normals.end(), n, n + 3);
    if (uv != nullptr) b.uvs.insert(b.uvs.end(), uv, uv + 2);
    return s.index;
}

void reset(PrimitiveBuild &b) {
    for (const int32_t v : b.touched) b.head[static_cast<std::size_t>(v)] = -1;
    b.touched.clear();
    b.splits.clear();
    b.positions.clear();
    b.normals.clear();
    b.uvs.clear();
    b.indices.clear();
}

// The surfaces of one material and kind as glTF vertices and indices.
void build_primitive(PrimitiveBuild &b, const KobObject *mesh, double scale, int32_t material, int32_t kind,
                     bool smooth, bool textured) {
    const int corners = kind == KOB_TRIANGLE ? 3 : kind == KOB_LINE ? 2 : 1;
    for (int32_t i = 0; i < mesh->numsurface; ++i) {
        const KobSurface &s = mesh->surfaces[i];
        if (s.material != material || s.flags != kind) continue;
        if (kind != KOB_TRIANGLE) {
            for (int k = 0; k < corners; ++k) b.indices.push_back(vertex_for(b, mesh, scale, s.vertex[k], nullptr, nullptr));
            continue;
        }
        // glTF's corner order, and the face's normal there: counter-clockwise in front.
        const int order[3] = {2, 1, 0};
        double p[3][3];
        for (int k = 0; k < 3; ++k) position_of(mesh, s.vertex[order[k]], scale, p[k]);
        const double e1[3] = {p[1][0] - p[0][0], p[1][1] - p[0][1], p[1][2] - p[0][2]};
        const double e2[3] = {p[2][0] - p[0][0], p[2][1] - p[0][1], p[2][2] - p[0][2]};
        double face[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
        unit(face);
        if (is_zero(face)) face[2] = 1;
        for (int k = 0; k < 3; ++k) {
            const int32_t v = s.vertex[order[k]];
            double normal[3] = {face[0], face[1], face[2]};
            if (smooth) {
                const Vec3 &q = mesh->orgnormal[v];
                double vertex_normal[3] = {q.x, -q.y, -q.z};
                unit(vertex_normal);
                if (!is_zero(vertex_normal)) std::memcpy(normal, vertex_normal, sizeof normal);
            }
            const float n[3] = {static_cast<float>(normal[0]), static_cast<float>(normal[1]),
                                static_cast<float>(normal[2])};
            const float uv[2] = {static_cast<float>(s.u[order[k]] / TEXELS), static_cast<float>(s.v[order[k]] / TEXELS)};
            b.indices.push_back(vertex_for(b, mesh, scale, v, n, textured ? uv : nullptr));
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

int add_indices(GltfDocument &doc, const std::vector<uint32_t> &indices, int64_t vertices) {
    // 16 bits where every index fits below 65535, the value kept for primitive restart.
    if (vertices <= 65535) {
        std::vector<uint16_t> shorts(indices.begin(), indices.end());
        const int view = gltf_add_view(doc, shorts.data(), shorts.size() * 2, GLTF_ELEMENT_ARRAY_BUFFER);
        return gltf_add_accessor(doc, view, GLTF_UNSIGNED_SHORT, static_cast<int64_t>(shorts.size()), "SCALAR", false);
    }
    const int view = gltf_add_view(doc, indices.data(), indices.size() * 4, GLTF_ELEMENT_ARRAY_BUFFER);
    return gltf_add_accessor(doc, view, GLTF_UNSIGNED_INT, static_cast<int64_t>(indices.size()), "SCALAR", false);
}

}  // namespace

double gltf_linear(uint8_t srgb) {
    const double c = srgb / 255.0;
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

int gltf_add_mesh(GltfDocument &doc, GltfMeshContext &c, const KobObject *mesh, std::string &error) {
    // Which (material, kind) pairs are in use, in material order.
    std::vector<uint8_t> kinds(static_cast<std::size_t>(std::max(mesh->nummaterial, 0)), 0);
    for (int32_t i = 0; i < mesh->numsurface; ++i) {
        const KobSurface &s = mesh->surfaces[i];
        if (s.material >= 0 && s.material < mesh->nummaterial &&
            (s.flags == KOB_TRIANGLE || s.flags == KOB_LINE || s.flags == KOB_DOT))
            kinds[static_cast<std::size_t>(s.material)] |= static_cast<uint8_t>(s.flags);
    }
    nlohmann::json primitives = nlohmann::json::array();
    PrimitiveBuild b;
    b.head.assign(static_cast<std::size_t>(std::max(mesh->numvertex, 0)), -1);
    for (int32_t m = 0; m < mesh->nummaterial; ++m) {
        if (kinds[static_cast<std::size_t>(m)] == 0) continue;
        const KobMaterial &km = mesh->materials[m];
        const int texture = material_texture(doc, c, mesh, km, error);
        if (texture == -2) return -2;
        const int material = gltf_push(doc, "materials", material_json(km, texture));
        // Lines and dots have no texture coordinates, which a textured glTF
        // material needs: they take the colour alone, as a material of its own.
        int plain = texture < 0 ? material : -1;
        ++c.counts.materials;
        for (const int32_t kind : {KOB_TRIANGLE, KOB_LINE, KOB_DOT}) {
            if ((kinds[static_cast<std::size_t>(m)] & kind) == 0) continue;
            reset(b);
            const bool triangles = kind == KOB_TRIANGLE;
            if (!triangles && plain < 0) {
                plain = gltf_push(doc, "materials", material_json(km, -1));
                ++c.counts.materials;
            }
            build_primitive(b, mesh, c.scale, m, kind, (km.flags & KOB_GOURAUD) != 0, triangles && texture >= 0);
            const int64_t vertices = static_cast<int64_t>(b.positions.size() / 3);
            nlohmann::json attributes = {
                {"POSITION", gltf_add_floats(doc, b.positions, 3, "VEC3", true, GLTF_ARRAY_BUFFER)}};
            if (triangles) attributes["NORMAL"] = gltf_add_floats(doc, b.normals, 3, "VEC3", false, GLTF_ARRAY_BUFFER);
            if (!b.uvs.empty()) attributes["TEXCOORD_0"] = gltf_add_floats(doc, b.uvs, 2, "VEC2", false, GLTF_ARRAY_BUFFER);
            const int mode = triangles ? GLTF_MODE_TRIANGLES : kind == KOB_LINE ? GLTF_MODE_LINES : GLTF_MODE_POINTS;
            primitives.push_back({{"attributes", attributes},
                                  {"indices", add_indices(doc, b.indices, vertices)},
                                  {"material", triangles ? material : plain},
                                  {"mode", mode}});
            const auto count = static_cast<int32_t>(b.indices.size());
            (triangles ? c.counts.triangles : kind == KOB_LINE ? c.counts.lines : c.counts.dots) +=
                count / (triangles ? 3 : kind == KOB_LINE ? 2 : 1);
        }
    }
    if (primitives.empty()) return -1;
    nlohmann::json gltf_mesh = {{"primitives", primitives}};
    const std::string name = text_of(mesh->name, sizeof mesh->name);
    if (!name.empty()) gltf_mesh["name"] = name;
    ++c.counts.meshes;
    return gltf_push(doc, "meshes", std::move(gltf_mesh));
}
