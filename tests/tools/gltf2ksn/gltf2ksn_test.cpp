// gltf2ksn run as a user runs it, its outputs read back with the engine's own
// readers (ksn_load, kob_load, kim_load) and compared with the glTF file.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "core/memory.h"
#include "gltf_convert.h"
#include "image/kim.h"
#include "object/kob_file.h"
#include "scene/ksn_parse.h"
#include "support/gltf_writer.h"
#include "support/headless_driver.h"
#include "support/picture_writer.h"
#include "support/test_support.h"
#include "view/scene_view.h"

namespace {

// Full path of the built converter, shared by the tests that start it as a program. The last two
// tests call gltf_convert directly instead.
const std::string kProgram = program_path("gltf2ksn");

// Options go first, then the input, then the output name, so an option missing its value takes the
// input's name instead. The program runs with dir as its working folder, which is why plain file
// names are enough. The output name also sets the stem of the other files: scene_m0.kob for mesh
// 0, scene_t0.kim for texture 0. The vector is taken by value, so the caller's options stay as
// they were.
ProgramResult convert(const TempDir &dir, const std::string &input, std::vector<std::string> options = {}) {
    options.push_back(input);
    options.push_back("scene.ksn");
    return run_program(kProgram, options, dir.path());
}

// The written scene read back, meshes and textures from its folder.
struct ReadBack {
    Scene *scene = nullptr;
    // A failed load is reported with the written text and leaves scene null. A constructor cannot
    // use ASSERT, so a test has to check scene itself before it follows the pointer; objects()
    // copes with null and returns an empty list.
    explicit ReadBack(const TempDir &dir) {
        scene = ksn_load(dir.file("scene.ksn").c_str(), dir.path().c_str(), dir.path().c_str());
        EXPECT_NE(scene, nullptr) << read_text(dir.file("scene.ksn"));
    }
    ~ReadBack() {
        if (scene != nullptr) scene_free_all(scene);
    }
    // Flattens the linked list in its own order, so tests can index it. The pointers still belong
    // to the scene and are good only while this ReadBack lives.
    std::vector<SceneItem *> objects() const {
        std::vector<SceneItem *> out;
        for (SceneItem *item = scene != nullptr ? scene->objects : nullptr; item != nullptr; item = item->next)
            out.push_back(item);
        return out;
    }
};

struct KobPtr {
    KobObject *kob;
    // The second argument is the folder the mesh's textures are loaded from; a mesh without
    // textures can leave it out. As in ReadBack, a failed load leaves a null pointer that the test
    // has to check.
    explicit KobPtr(const std::string &path, const std::string &textures = "")
        : kob(kob_load(path.c_str(), textures.c_str())) {
        EXPECT_NE(kob, nullptr) << path << ": " << kob_error_text();
    }
    ~KobPtr() { kob_free(kob); }
};

using Corners = std::array<int32_t, 3>;
// A triangle's corners turned so the smallest comes first: the same triangle
// with the same winding compares equal.
Corners turned(Corners c) {
    while (c[0] != std::min({c[0], c[1], c[2]})) c = {c[1], c[2], c[0]};
    // Turning keeps the cyclic order, where a swap would reverse the winding. For example (18, 17,
    // 16) becomes (17, 16, 18) and then (16, 18, 17), which still differs from the opposite
    // winding (16, 17, 18).
    return c;
}

// A cube of side 2 around the origin: four faces with normals and texture
// coordinates (material 0: grey, textured), two without (material 1: red,
// double-sided). Each face's corners run counter-clockwise seen from outside.
GltfWriter textured_cube(const Bytes &picture) {
    // The order matters: faces 0 to 3 go to the first primitive and faces 4 and 5 to the second.
    const std::vector<std::array<float, 12>> faces = {
        {1, -1, 1, 1, -1, -1, 1, 1, -1, 1, 1, 1},       // +X
        {-1, -1, -1, -1, -1, 1, -1, 1, 1, -1, 1, -1},   // -X
        {-1, 1, 1, 1, 1, 1, 1, 1, -1, -1, 1, -1},       // +Y
        {-1, -1, -1, 1, -1, -1, 1, -1, 1, -1, -1, 1},   // -Y
        {-1, -1, 1, 1, -1, 1, 1, 1, 1, -1, 1, 1},       // +Z
        {1, -1, -1, -1, -1, -1, -1, 1, -1, 1, 1, -1}};  // -Z
    GltfWriter w;
    std::vector<float> p[2], n, st;
    for (std::size_t f = 0; f < faces.size(); ++f) {
        // f / 4 is 0 for the first four faces and 1 for the last two, giving 16 vertices in the
        // first primitive and 8 in the second.
        p[f / 4].insert(p[f / 4].end(), faces[f].begin(), faces[f].end());
        if (f < 4) {
            // Each corner gets the same normal, whichever way its face looks. The cube test checks
            // that having normals makes the material Gouraud shaded, not where they point.
            for (int k = 0; k < 4; ++k) n.insert(n.end(), {0, 0, 1});
            st.insert(st.end(), {0, 1, 1, 1, 1, 0, 0, 0});
        }
    }
    // Two triangles a face, (0, 1, 2) and (0, 2, 3), moved up by 4 for each further face: 24
    // indices, 8 triangles.
    const std::vector<uint16_t> quads = {0, 1, 2, 0, 2, 3, 4, 5, 6, 4, 6, 7, 8, 9, 10, 8, 10, 11, 12, 13, 14, 12, 14, 15};
    const int a_pos = w.floats(p[0], "VEC3"), a_n = w.floats(n, "VEC3"), a_st = w.floats(st, "VEC2");
    const int a_idx = w.indices(quads);
    const int b_pos = w.floats(p[1], "VEC3");
    // These start again at 0 because a glTF primitive's indices count within its own vertices. The
    // converter has to add the 16 vertices of the first primitive when it joins both into one
    // mesh.
    const int b_idx = w.indices({0, 1, 2, 0, 2, 3, 4, 5, 6, 4, 6, 7});
    w.picture(picture, "image/x-tga");
    w.textures.push_back(R"({"source":0})");
    w.materials.push_back(
        R"({"name":"grey","pbrMetallicRoughness":{"baseColorFactor":[0.5,0.5,0.5,1],"baseColorTexture":{"index":0}}})");
    w.materials.push_back(R"({"name":"red","doubleSided":true,"pbrMetallicRoughness":{"baseColorFactor":[1,0,0,1]}})");
    // The numbers returned by floats() and indices() are accessor numbers, and the mesh refers to
    // its data through them.
    w.meshes.push_back("{\"primitives\":[{\"attributes\":{\"POSITION\":" + std::to_string(a_pos) +
                       ",\"NORMAL\":" + std::to_string(a_n) + ",\"TEXCOORD_0\":" + std::to_string(a_st) +
                       "},\"indices\":" + std::to_string(a_idx) + ",\"material\":0},{\"attributes\":{\"POSITION\":" +
                       std::to_string(b_pos) + "},\"indices\":" + std::to_string(b_idx) + ",\"material\":1}]}");
    w.nodes.push_back(R"({"mesh":0})");
    w.scenes.push_back(R"({"nodes":[0]})");
    return w;
}

// Converts the same cube as .gltf and as .glb and holds both to the same results: first the mesh
// file with its vertices, corner order, materials and texture, then the scene that places it.
TEST(Gltf2ksn, CubeKeepsVerticesWindingMaterialsAndTexture) {
    // A 4 x 2 picture: red, green, blue, white over black, ...
    Bytes rgb(4 * 2 * 3, 0);
    // Three bytes a pixel, so byte 4 is the green of pixel 1 and byte 8 the blue of pixel 2. The
    // second row stays black, which lets the checks below tell top from bottom.
    rgb[0] = 255, rgb[4] = 255, rgb[8] = 255, rgb[9] = rgb[10] = rgb[11] = 255;
    GltfWriter w = textured_cube(tga_file(4, 2, rgb, 24, true));
    for (const bool binary : {false, true}) {
        SCOPED_TRACE(binary ? "glb" : "gltf");
        TempDir dir;
        const std::string input = binary ? "cube.glb" : "cube.gltf";
        if (binary) {
            write_file(dir.file(input), w.glb());
        } else {
            write_text(dir.file(input), w.gltf());
        }
        // Doubles the coordinates, so a corner at 1 in the glTF file is expected at 2 in the mesh.
        const ProgramResult r = convert(dir, input, {"--scale", "2"});
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_NE(r.out.find("1 meshes, 12 triangles, 2 materials, 1 textures, 1 nodes"), std::string::npos) << r.out;

        KobPtr mesh(dir.file("scene_m0.kob"), dir.path());
        const KobObject *k = mesh.kob;
        ASSERT_NE(k, nullptr);
        // 16 + 8 vertices: cube corners that share a place are not merged, and the vertex numbers
        // used below rely on that.
        ASSERT_EQ(k->numvertex, 24);
        ASSERT_EQ(k->numsurface, 12);
        // Vertex 2 of the first primitive is (1, 1, -1): the engine's (2, -2, 2).
        EXPECT_EQ(k->orgvertex[2].x, 2.0f);
        // Y and Z change sign together, which is a half turn about X and not a mirror image. The
        // reversed corner order checked below is therefore a separate rule, not a result of the
        // change of axes.
        EXPECT_EQ(k->orgvertex[2].y, -2.0f);
        EXPECT_EQ(k->orgvertex[2].z, 2.0f);
        // Vertex 16 is the second primitive's first: (-1, -1, 1) -> (-2, 2, -2).
        EXPECT_EQ(k->orgvertex[16].x, -2.0f);
        EXPECT_EQ(k->orgvertex[16].z, -2.0f);
        // glTF triangle (0, 1, 2) is written (2, 1, 0); the second primitive's
        // indices count from its first vertex.
        EXPECT_EQ(turned({k->surfaces[0].vertex[0], k->surfaces[0].vertex[1], k->surfaces[0].vertex[2]}),
                  turned({2, 1, 0}));
        // The first primitive has 24 / 3 = 8 triangles, so surface 8 is the first of the second
        // one. Its corners 0, 1, 2 become 16, 17, 18 and are then reversed.
        EXPECT_EQ(turned({k->surfaces[8].vertex[0], k->surfaces[8].vertex[1], k->surfaces[8].vertex[2]}),
                  turned({18, 17, 16}));
        ASSERT_EQ(k->nummaterial, 2);
        // Materials are reached through the surfaces that use them, so the check does not depend
        // on their order in the file.
        const KobMaterial &grey = k->materials[k->surfaces[0].material];
        const KobMaterial &red = k->materials[k->surfaces[8].material];
        // Normals give Gouraud and the base colour texture adds KOB_TEXTURE. The red primitive has
        // neither, so it is flat, and doubleSided adds its own flag.
        EXPECT_EQ(grey.flags, KOB_GOURAUD | KOB_TEXTURE);
        // 1.055 * 0.5^(1/2.4) - 0.055 is about 0.7354, and times 255 that rounds to 188.
        EXPECT_EQ(grey.color[0], 188);  // linear 0.5 in sRGB
        EXPECT_EQ(red.flags, KOB_FLAT | KOB_DOUBLESIDED);
        EXPECT_EQ(red.color[0], 255);
        EXPECT_EQ(red.color[1], 0);
        // The corner of vertex 0 has (s, t) = (0, 1): v = 256; vertex 1 (1, 1): u = 256.
        const KobSurface &s0 = k->surfaces[0];
        // The expected values follow the vertex number and not the corner's place, since the
        // corners are written in reverse. Vertices 0 and 3 have s = 0, vertices 2 and 3 have t =
        // 0. A coordinate of 1 becomes 256, the width of the written texture, not the 4 of the
        // source picture.
        for (int c = 0; c < 3; ++c) {
            const float u = s0.vertex[c] == 0 || s0.vertex[c] == 3 ? 0.0f : 256.0f;
            const float v = s0.vertex[c] == 2 || s0.vertex[c] == 3 ? 0.0f : 256.0f;
            EXPECT_EQ(s0.u[c], u) << c;
            EXPECT_EQ(s0.v[c], v) << c;
        }
        ASSERT_EQ(k->numtexture, 1);
        EXPECT_STREQ(k->textures[0].name, "scene_t0.kim");
        ASSERT_NE(k->textures[0].image, nullptr);
        const KimImage *t = k->textures[0].image;
        // The 4 x 2 picture has been enlarged to 256 x 256.
        EXPECT_EQ(t->width, 256);
        EXPECT_EQ(t->height, 256);
        // The palette too: a scene drawn at 8 bits takes its colours from its textures' palettes.
        EXPECT_EQ(t->flags & (KIM_8BIT | KIM_24BIT | KIM_16BIT), KIM_8BIT | KIM_24BIT | KIM_16BIT);
        // The top left texel is red, the bottom right black, in the 24-bit plane and through the palette.
        for (const uint8_t *top_left : {t->pixels24, t->palette + 3 * t->indices[0]}) {
            EXPECT_GT(top_left[0], 200);
            EXPECT_LT(top_left[1], 60);
        }
        // Texel 65535 is the last one, in the bottom right corner. Only its red byte is tested.
        EXPECT_LT(t->pixels24[3 * (256 * 256 - 1)], 60);
        EXPECT_LT(t->palette[3 * t->indices[256 * 256 - 1]], 60);

        ReadBack back(dir);
        ASSERT_EQ(back.objects().size(), 1u);
        EXPECT_EQ(back.objects()[0]->type, ITEM_KOB);
        // The frame rate written when no --fps is given.
        EXPECT_EQ(back.scene->fps, 30.0f);
    }
}

// Two materials of two meshes share one picture, a 256 x 256 file beside the
// .gltf: one KIM is written, and it keeps the picture's exact pixels.
TEST(Gltf2ksn, OnePictureFileMakesOneTextureWithItsExactPixels) {
    // Already the size of a written texture, so nothing has to be resampled and the pixels can be
    // compared exactly.
    Bytes rgb(256 * 256 * 3);
    // A row is 768 bytes, and 7 * 768 is a multiple of 256, so i * 7 alone would make all rows
    // alike. Adding i / 768 raises each row by one (row r starts with the value r), so rows that
    // are moved or flipped show up.
    for (std::size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<uint8_t>(i * 7 + i / 768);
    GltfWriter w = gltf_quad();
    w.images.push_back(R"({"uri":"picture.tga"})");
    w.textures.push_back(R"({"source":0})");
    w.materials = {R"({"name":"a","pbrMetallicRoughness":{"baseColorTexture":{"index":0}}})",
                   R"({"name":"b","pbrMetallicRoughness":{"baseColorTexture":{"index":0}}})"};
    w.meshes.push_back(w.meshes[0]);
    // The copied mesh differs only in its material; 12 is the length of the text being replaced.
    // Both materials name texture 0, so the picture is reached by two separate ways.
    w.meshes[1].replace(w.meshes[1].find("\"material\":0"), 12, "\"material\":1");
    w.nodes = {R"({"mesh":0})", R"({"mesh":1})"};
    w.scenes = {R"({"nodes":[0,1]})"};
    TempDir dir;
    write_text(dir.file("shared.gltf"), w.gltf());
    write_file(dir.file("picture.tga"), tga_file(256, 256, rgb, 24, true));
    const ProgramResult r = convert(dir, "shared.gltf");
    ASSERT_EQ(r.status, 0) << r.err;
    // The whole folder is compared, so a second KIM for the same picture fails the test just as a
    // missing file does.
    EXPECT_EQ(folder_listing(dir.path()), (std::vector<std::string>{"picture.tga", "scene.ksn", "scene_m0.kob",
                                                                    "scene_m1.kob", "scene_t0.kim", "shared.gltf"}));
    for (const char *mesh : {"scene_m0.kob", "scene_m1.kob"}) {
        KobPtr k(dir.file(mesh), dir.path());
        ASSERT_NE(k.kob, nullptr);
        ASSERT_EQ(k.kob->numtexture, 1);
        EXPECT_STREQ(k.kob->textures[0].name, "scene_t0.kim");
    }
    KimImage *kim = kim_load(dir.file("scene_t0.kim").c_str());
    ASSERT_NE(kim, nullptr);
    ASSERT_NE(kim->pixels24, nullptr);
    EXPECT_EQ(Bytes(kim->pixels24, kim->pixels24 + rgb.size()), rgb);
    kim_free(kim);
}

// Every primitive mode over five vertices 0 .. 4 given without indices.
TEST(Gltf2ksn, PrimitiveModesBecomeDotsLinesAndReversedTriangles) {
    struct Case {
        // The glTF number: 0 points, 1 lines, 2 line loop, 3 line strip, 4 triangles, 5 triangle
        // strip, 6 triangle fan.
        int mode;
        // Compared with the surface's whole flags value, so any additional flag fails too.
        int32_t kind;
        std::vector<Corners> surfaces;  // KOB corners (lines and dots use the first)
    };
    // Vertices that do not fill a primitive are dropped: five vertices give two separate lines,
    // leaving out vertex 4, or one separate triangle, leaving out 3 and 4. Every second strip
    // triangle has two corners exchanged to keep its winding, so (1, 3, 2) reversed is (2, 3, 1).
    const Case cases[] = {
        {0, KOB_DOT, {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}, {4, 0, 0}}},
        {1, KOB_LINE, {{0, 1, 0}, {2, 3, 0}}},
        {2, KOB_LINE, {{0, 1, 0}, {1, 2, 0}, {2, 3, 0}, {3, 4, 0}, {4, 0, 0}}},  // loop
        {3, KOB_LINE, {{0, 1, 0}, {1, 2, 0}, {2, 3, 0}, {3, 4, 0}}},
        {4, KOB_TRIANGLE, {{2, 1, 0}}},
        // Strip triangles (0 1 2), (1 3 2), (2 3 4); fan (0 1 2), (0 2 3), (0 3 4); each reversed.
        {5, KOB_TRIANGLE, {{2, 1, 0}, {2, 3, 1}, {4, 3, 2}}},
        {6, KOB_TRIANGLE, {{2, 1, 0}, {3, 2, 0}, {4, 3, 0}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mode);
        GltfWriter w;
        const int pos = w.floats({0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0, 0, 2, 0}, "VEC3");
        w.meshes.push_back("{\"primitives\":[{\"attributes\":{\"POSITION\":" + std::to_string(pos) +
                           "},\"mode\":" + std::to_string(c.mode) + "}]}");
        w.nodes.push_back(R"({"mesh":0})");
        w.scenes.push_back(R"({"nodes":[0]})");
        TempDir dir;
        write_text(dir.file("modes.gltf"), w.gltf());
        const ProgramResult r = convert(dir, "modes.gltf");
        ASSERT_EQ(r.status, 0) << r.err;
        KobPtr mesh(dir.file("scene_m0.kob"));
        ASSERT_NE(mesh.kob, nullptr);
        // All five vertices are kept, even those no surface uses, as in mode 4.
        EXPECT_EQ(mesh.kob->numvertex, 5);
        // Has to stop the test on a mismatch, since the loop below indexes the surfaces by the
        // expected count.
        ASSERT_EQ(mesh.kob->numsurface, static_cast<int32_t>(c.surfaces.size()));
        for (std::size_t i = 0; i < c.surfaces.size(); ++i) {
            const KobSurface &s = mesh.kob->surfaces[i];
            EXPECT_EQ(s.flags, c.kind);
            if (c.kind == KOB_TRIANGLE) {
                EXPECT_EQ(turned({s.vertex[0], s.vertex[1], s.vertex[2]}), turned(c.surfaces[i])) << i;
            } else {
                // Lines and dots are compared in order without turning. The zeros that fill up
                // their rows in the table are not looked at.
                const int corners = c.kind == KOB_LINE ? 2 : 1;
                for (int k = 0; k < corners; ++k) EXPECT_EQ(s.vertex[k], c.surfaces[i][k]) << i;
            }
        }
        // No NORMAL: the default material, white and flat.
        ASSERT_EQ(mesh.kob->nummaterial, 1);
        EXPECT_EQ(mesh.kob->materials[0].flags, KOB_FLAT);
        EXPECT_EQ(mesh.kob->materials[0].color[2], 255);
    }
}

// A root given by a matrix (translation and scale, no rotation) over two
// nodes sharing mesh 1 and one with mesh 0; a node without a mesh below it is
// left out, and so is mesh 2, which no node of the scene uses.
TEST(Gltf2ksn, NodesKeepTheirParentsAndShareMeshFiles) {
    GltfWriter w;
    const int pos = w.floats({0, 0, 0, 1, 0, 0, 0, 1, 0}, "VEC3");
    for (int m = 0; m < 3; ++m)
        w.meshes.push_back("{\"primitives\":[{\"attributes\":{\"POSITION\":" + std::to_string(pos) + "}}]}");
    // glTF matrices are stored by columns, so the last four numbers hold the translation (1, 2, 3)
    // and the diagonal holds the scale of 2. Node 5 is no child of node 0 and so lies outside the
    // scene.
    w.nodes = {R"({"matrix":[2,0,0,0, 0,2,0,0, 0,0,2,0, 1,2,3,1],"children":[1,2,3,4]})",
               R"({"mesh":1,"translation":[0,1,0]})", R"({"mesh":1,"scale":[1,3,1]})", R"({"mesh":0})",
               R"({"translation":[5,5,5]})", R"({"mesh":2})"};
    w.scenes.push_back(R"({"nodes":[0]})");
    TempDir dir;
    write_text(dir.file("nodes.gltf"), w.gltf());
    const ProgramResult r = convert(dir, "nodes.gltf");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(file_exists(dir.file("scene_m0.kob")));
    EXPECT_TRUE(file_exists(dir.file("scene_m1.kob")));
    EXPECT_FALSE(file_exists(dir.file("scene_m2.kob")));
    const std::string ksn = read_text(dir.file("scene.ksn"));
    // Objects in depth-first order: the null root, then its three mesh children.
    const std::string files[] = {"FILE scene_m1.kob", "FILE scene_m1.kob", "FILE scene_m0.kob"};
    // Each search starts one character after the previous match, so the two equal names have to be
    // found as two separate lines and in this order.
    std::size_t at = 0;
    for (const std::string &file : files) {
        at = ksn.find(file, at);
        ASSERT_NE(at, std::string::npos) << ksn;
        ++at;
    }
    ReadBack back(dir);
    const std::vector<SceneItem *> objects = back.objects();
    ASSERT_EQ(objects.size(), 4u);
    EXPECT_EQ(objects[0]->type, ITEM_NULL);
    for (int i = 1; i < 4; ++i) {
        EXPECT_EQ(objects[static_cast<std::size_t>(i)]->type, ITEM_KOB);
        // Parents are counted from 1: the null root is objects[0], yet its children name it as 1.
        EXPECT_EQ(objects[static_cast<std::size_t>(i)]->parent_index, 1);
    }
    // The first three values are the position, (1, 2, 3) with Y and Z negated; the scale starts at
    // values[6].
    const float *root = objects[0]->track->first_key->values;
    EXPECT_FLOAT_EQ(root[0], 1.0f);
    EXPECT_FLOAT_EQ(root[1], -2.0f);
    EXPECT_FLOAT_EQ(root[2], -3.0f);
    EXPECT_FLOAT_EQ(root[6], 2.0f);
    const float *second = objects[2]->track->first_key->values;
    // The Y scale stays positive: Y is negated both before and after scaling, and the two signs
    // cancel.
    EXPECT_FLOAT_EQ(second[7], 3.0f);
    // The child's own translation of 1, negated. It is kept relative to the parent, so the root's
    // scale of 2 and its offset are not worked into it.
    EXPECT_FLOAT_EQ(objects[1]->track->first_key->values[1], -1.0f);
}

// A camera and a point, a spot and a directional light, each on a node of its own.
TEST(Gltf2ksn, CameraAndLightsTakeTheirNodesPlaces) {
    GltfWriter w = gltf_quad();
    w.cameras.push_back(R"({"type":"perspective","perspective":{"yfov":0.8,"znear":0.1}})");
    w.lights = {R"({"type":"point","color":[1,0,0]})", R"({"type":"spot","color":[0.5,0.5,0.5],"spot":{}})",
                R"({"type":"directional"})"};
    w.nodes = {R"({"mesh":0})", R"({"camera":0,"translation":[0,0,10]})",
               R"({"translation":[1,2,3],"extensions":{"KHR_lights_punctual":{"light":0}}})",
               R"({"translation":[0,5,0],"extensions":{"KHR_lights_punctual":{"light":1}}})",
               R"({"translation":[1,0,0],"extensions":{"KHR_lights_punctual":{"light":2}}})"};
    // All five nodes are roots, so the positions checked below are their own translations with
    // only the axes changed.
    w.scenes = {R"({"nodes":[0,1,2,3,4]})"};
    TempDir dir;
    write_text(dir.file("lit.gltf"), w.gltf());
    const ProgramResult r = convert(dir, "lit.gltf");
    ASSERT_EQ(r.status, 0) << r.err;
    // The run succeeds and still reports on standard output what it had to change or leave out.
    // The spot light is among the three lights found below, so it is reported but still written.
    EXPECT_NE(r.out.find("[&] "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("[?] Skipped "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("spot"), std::string::npos) << r.out;
    ReadBack back(dir);
    ASSERT_NE(back.scene, nullptr);
    ASSERT_NE(back.scene->camera, nullptr);
    ASSERT_NE(back.scene->camera->track, nullptr);
    EXPECT_FLOAT_EQ(back.scene->camera->track->first_key->values[2], -10.0f);
    struct Expected {
        float x, y, z;
        uint8_t red, green;
    };
    // The directional light shines along -Z from (1, 0, 0): it stands at
    // glTF (1, 0, 1000), the engine's (1, 0, -1000).
    const Expected expected[] = {{1, -2, -3, 255, 0}, {0, -5, 0, 188, 188}, {1, 0, -1000, 255, 255}};
    // Gathered first and then looked up by position, so the order in which the lights are written
    // does not matter.
    std::vector<SceneItem *> lights;
    for (SceneItem *item = back.scene->lights; item != nullptr; item = item->next) lights.push_back(item);
    ASSERT_EQ(lights.size(), 3u);
    for (const Expected &e : expected) {
        const auto found = std::find_if(lights.begin(), lights.end(), [&](const SceneItem *item) {
            const float *v = item->track->first_key->values;
            return std::fabs(v[0] - e.x) < 1e-3 && std::fabs(v[1] - e.y) < 1e-3 && std::fabs(v[2] - e.z) < 1e-3;
        });
        ASSERT_NE(found, lights.end()) << e.x << " " << e.y << " " << e.z;
        const auto *light = static_cast<const SceneLight *>((*found)->data);
        // Light colours go through the same sRGB curve as materials: the spot light's 0.5 becomes
        // 188.
        EXPECT_EQ(light->colour[0], e.red);
        EXPECT_EQ(light->colour[1], e.green);
        EXPECT_FLOAT_EQ(light->intensity, 63.0f);  // INTENSITY 1, full strength as the parser reads it
    }
}

// A one-sided quad facing the viewer (glTF's +Z, where the scene's default
// camera stands) is drawn; the same quad wound the other way is not; a
// double-sided one is drawn either way.
TEST(Gltf2ksn, OneSidedQuadIsDrawnFromItsFrontOnly) {
    struct Case {
        bool reversed, double_sided, drawn;
    };
    for (const Case c : {Case{false, false, true}, Case{true, false, false}, Case{true, true, true}}) {
        SCOPED_TRACE(std::to_string(c.reversed) + std::to_string(c.double_sided));
        GltfWriter w = gltf_quad(c.double_sided);
        if (c.reversed) {
            // The quad's indices are its last accessor and view. Removing both before adding the
            // new ones gives the new accessor the same number, so the mesh's reference to it still
            // holds. The old bytes stay in the buffer unused.
            w.accessors.pop_back();
            w.views.pop_back();
            w.indices({0, 2, 1, 0, 3, 2});
        }
        TempDir dir;
        write_text(dir.file("quad.gltf"), w.gltf());
        const ProgramResult r = convert(dir, "quad.gltf", {"--scale", "300"});
        ASSERT_EQ(r.status, 0) << r.err;
        ReadBack back(dir);
        ASSERT_NE(back.scene, nullptr);
        constexpr int32_t W = 160, H = 120;
        // Declared after back, so it is destroyed first, while the scene still exists.
        HeadlessDriver driver(W, H);
        SceneView view{};
        ASSERT_TRUE(view_open(view, back.scene, W, H, 16));
        view_render(view, 0.0f);
        // A pixel counts as drawn when its value is not 0.
        int drawn = 0;
        for (int32_t y = 0; y < H; ++y)
            for (int32_t x = 0; x < W; ++x) drawn += view_pixel(view, x, y) != 0 ? 1 : 0;
        view_close(view);
        // Comparing two truth values serves both outcomes: a visible quad needs more than 100 of
        // the 19200 pixels, a hidden one at most 100.
        EXPECT_EQ(drawn > 100, c.drawn) << drawn;
    }
}

// Option values: the good ones reach the scene, the bad ones are usage errors
// that write nothing.
TEST(Gltf2ksn, OptionValues) {
    struct Case {
        std::vector<std::string> options;
        int status;
    };
    const Case cases[] = {
        {{"--fps", "25", "--animation", "none", "--camera", "0", "--scene", "0"}, 0},
        {{"--scene", "x"}, 1},   {{"--fps", "0"}, 1},      {{"--scale", "-1"}, 1},
        {{"--animation", "one"}, 1}, {{"--camera", "2"}, 1}, {{"--fps"}, 1},  // takes "quad.gltf" as its value
    };
    for (const Case &c : cases) {
        // The case with --fps alone has no second element to show.
        SCOPED_TRACE(c.options[0] + " " + (c.options.size() > 1 ? c.options[1] : ""));
        TempDir dir;
        write_text(dir.file("quad.gltf"), gltf_quad().gltf());
        const ProgramResult r = convert(dir, "quad.gltf", c.options);
        EXPECT_EQ(r.status, c.status) << r.out << r.err;
        if (c.status != 0) {
            // Only the input is left, so a refused option must not leave even a partial output
            // behind.
            EXPECT_EQ(folder_listing(dir.path()), std::vector<std::string>{"quad.gltf"});
            continue;
        }
        ReadBack back(dir);
        ASSERT_NE(back.scene, nullptr);
        EXPECT_EQ(back.scene->fps, 25.0f);
    }
}

// Every damaged file fails with one line on standard error and writes nothing.
TEST(Gltf2ksn, DamagedFilesFailWithOneLineAndWriteNothing) {
    // Starts from a fresh, valid quad each time and applies one change, so a refusal can only come
    // from that change.
    auto with = [](auto change) {
        GltfWriter w = gltf_quad();
        change(w);
        return w.gltf();
    };
    Bytes bad_glb = gltf_quad().glb();
    // A .glb starts with four fixed bytes and then the version as a 32-bit little-endian number,
    // so byte 4 is its low byte.
    bad_glb[4] = 1;  // version 1
    GltfWriter nan = gltf_quad();
    const float not_a_number = std::numeric_limits<float>::quiet_NaN();
    // The buffer begins with the positions, 4 vertices of 12 bytes, so offset 4 is the first
    // vertex's Y. The value goes into the buffer because JSON has no way to write a NaN.
    std::memcpy(nan.buffer.data() + 4, &not_a_number, 4);
    GltfWriter far_index = gltf_quad();
    // The indices follow the 48 bytes of positions as 16-bit little-endian numbers, so changing
    // the low byte is enough.
    far_index.buffer[48] = 9;  // the first index names vertex 9 of 4
    struct Case {
        const char *name;
        std::string text;
        std::string reason;  // a word the line holds
        std::vector<std::string> options;
    };
    // Each row breaks one rule at one level: the container, the JSON, the node tree, the buffers
    // or the values. A count of 5 in accessor 0 needs 60 bytes where the positions have 48, and
    // 1e999 is well-formed JSON but too large for a double.
    const Case cases[] = {
        {"not gltf", "hello", "", {}},
        {"bad glb header", std::string(bad_glb.begin(), bad_glb.end()), "", {}},
        {"json", "{\"asset\":{\"version\":\"2.0\"", "", {}},
        {"wrong type", with([](GltfWriter &w) { w.nodes = {R"({"mesh":"zero"})"}; }), "", {}},
        {"version", with([](GltfWriter &w) { w.asset = R"({"version":"1.0"})"; }), "1.0", {}},
        {"no scene", with([](GltfWriter &w) { w.scenes.clear(); }), "scene", {}},
        {"scene range", gltf_quad().gltf(), "scene 3", {"--scene", "3"}},
        {"cycle", with([](GltfWriter &w) { w.nodes = {R"({"mesh":0})", R"({"children":[2]})", R"({"children":[1]})"}; }),
         "cycle", {}},
        {"two parents",
         with([](GltfWriter &w) {
             // Node 2 is a child of both roots, while glTF allows a node only one parent.
             w.nodes = {R"({"children":[2]})", R"({"children":[2]})", R"({"mesh":0})"};
             w.scenes = {R"({"nodes":[0,1]})"};
         }),
         "two parents", {}},
        {"draco", with([](GltfWriter &w) { w.top = R"("extensionsRequired":["KHR_draco_mesh_compression"],)"; }),
         "KHR_draco_mesh_compression", {}},
        {"missing buffer", gltf_quad().gltf("missing.bin"), "", {}},
        {"short buffer",
         with([](GltfWriter &w) { w.views[0] = R"({"buffer":0,"byteOffset":0,"byteLength":480})"; }), "", {}},
        {"accessor outside", with([](GltfWriter &w) { w.accessors[0].replace(w.accessors[0].find("\"count\":4"), 9, "\"count\":5"); }),
         "accessor 0", {}},
        {"index outside", far_index.gltf(), "index", {}},
        {"nan position", nan.gltf(), "finite", {}},
        {"infinite transform", with([](GltfWriter &w) { w.nodes = {R"({"mesh":0,"translation":[1e999,0,0]})"}; }),
         "", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        write_text(dir.file("in.gltf"), c.text);
        const ProgramResult r = convert(dir, "in.gltf", c.options);
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        // rfind with position 0 can match only at the very start, so this tests for a prefix.
        EXPECT_EQ(r.err.rfind("[!] in.gltf: glTF: ", 0), 0u) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
        EXPECT_EQ(folder_listing(dir.path()), std::vector<std::string>{"in.gltf"});
    }
}

// Every cut of a .glb is refused or converted without a fault, and the memory
// counters end where they began.
TEST(Gltf2ksn, EveryCutOfAGlbIsRefusedCleanly) {
    // The loop below runs one conversion for each byte of the file, so the picture is kept to 2 x
    // 2 pixels, 12 bytes of grey.
    const Bytes glb = textured_cube(tga_file(2, 2, Bytes(12, 128), 24, true)).glb();
    GltfOptions options;
    // Conversion works from the bytes in memory alone, which goes with the empty folder argument
    // passed below.
    options.external_files = false;
    // Taken before the first conversion, as the level the count has to return to.
    const int32_t blocks = memory_blocks();
    int converted = 0;
    // The range takes in both ends: size 0 is an empty input and the last round is the whole file.
    for (std::size_t size = 0; size <= glb.size(); ++size) {
        GltfConversion out;
        std::string error;
        const int ok = gltf_convert(glb.data(), size, "", "scene", options, out, error);
        converted += ok;
        if (!ok) {
            // A refusal has to come with a message, whatever the place of the cut.
            EXPECT_FALSE(error.empty()) << size;
        }
        // Called after a refusal too, since a conversion may stop halfway with some of its results
        // already allocated.
        gltf_conversion_free(out);
    }
    // The uncut file at least has to convert; otherwise the loop would pass by refusing
    // everything.
    EXPECT_GE(converted, 1);
    EXPECT_EQ(memory_blocks(), blocks);
}

// Runs the stored inputs through gltf_convert in memory, without starting the program. The
// callback frees the result before it returns and reports whether the input converted.
TEST(Gltf2ksn, RegressionInputsConvertOrFailCleanly) {
    GltfOptions options;
    options.external_files = false;
    replay_regressions("regress/gltf", [&](const std::string &path) {
        const Bytes bytes = read_file(path);
        GltfConversion out;
        std::string error;
        const int ok = gltf_convert(bytes.data(), bytes.size(), "", "scene", options, out, error);
        gltf_conversion_free(out);
        return ok == 1;
    });
}

}  // namespace
