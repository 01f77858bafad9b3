/*
 * Checks the reader that turns a 3ds file into a scene of meshes and a camera, run inside the test
 * process. Many tests build a file in memory from nested chunks and hand it to Read, which keeps
 * the scene, the name table and the printed text together for the checks; others call load3ds or
 * load3ds_read themselves and then free the scene. A Quiet made before the read drops the trace
 * lines where they are not the subject. Memory counts taken before and after show whether a read
 * gave everything back, and failures are told through the global load3ds_error and its text.
 */
#include "load3ds.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/memory.h"
#include "core/mstream.h"
#include "object/kob_object.h"
#include "object/kob_validate.h"
#include "read_3ds.h"
#include "support/tds_writer.h"
#include "support/test_support.h"

namespace {

// Takes the position after the reader's work: axes turned to (X, -Z, Y) and the centre subtracted.
// The comparison is exact, so choose points whose centre is an exact float; -0 and 0 count as
// equal. A failed ASSERT leaves only this helper, and the calling test goes on.
void expect_vertex(const KobObject *mesh, int i, float x, float y, float z) {
    ASSERT_LT(i, mesh->numvertex);
    EXPECT_EQ(mesh->orgvertex[i].x, x) << "vertex " << i;
    EXPECT_EQ(mesh->orgvertex[i].y, y) << "vertex " << i;
    EXPECT_EQ(mesh->orgvertex[i].z, z) << "vertex " << i;
}

// A mesh, a light and a camera, with the chunks a modeller adds around them.
Bytes mixed_file() {
    // Kept small enough to work out by hand: 259 bytes, which is the 0x103 at the end of the
    // trace. The fourth number of the face is its flag word from the file. The 0x4160 chunk lies
    // inside the mesh and 0x4720 inside the camera, so the reader has to step over unknown data at
    // both levels.
    return TdsChunk(TDS_MAIN)
        .add(TdsChunk(0x0002).u32(3))
        .add(TdsChunk(TDS_MESHDATA)
                 .add(TdsChunk(0x3D3E).u32(3))
                 .add(TdsChunk(0x5000))
                 .add(tds_object("Box").add(TdsChunk(TDS_TRIMESH)
                                                .add(tds_points({{1, 2, 3}, {-1, -2, -3}, {0, 0, 0}}))
                                                .add(tds_faces({{0, 1, 2, 7}}))
                                                .add(TdsChunk(0x4160).raw(Bytes(48, 0)))))
                 .add(tds_object("Lamp").add(tds_light({0, 0, 10})))
                 .add(tds_object("Cam").add(
                     tds_camera({0, -100, 0}, {0, 0, 0}, 0, 35).add(TdsChunk(0x4720).f32(1).f32(1000)))))
        .bytes();
}

TEST(Load3ds, MeshLightAndCamera) {
    // No Quiet here, since the full trace is compared.
    Read r(mixed_file());
    ASSERT_NE(r.scene, nullptr);
    // Offsets are hexadecimal and count from the start of the file. The matrix line shows 78:
    // Box's contents start at 0x30, the mesh header takes 6 bytes, the points 6 + 2 + 36 = 44 and
    // the face 6 + 2 + 8 = 16, so the matrix chunk begins at 0x72 and its data 6 bytes later.
    // Adding or resizing a chunk in mixed_file moves all offsets behind it.
    EXPECT_EQ(r.out,
              "[#] Meshdata : 16, 103\n"
              "[#] 2D-poly\n"
              "-------------------------------------------------\n"
              "\376 Named object!:  30,a8\n"
              "    - Name: Box\n"
              "   obj - id 4100\n"
              "        - Trimesh.\n"
              "[#] Found points: 3\n"
              "[-] Found 3 vertices\n"
              "[#] Done\n"
              "[-] Found 1 surfaces\n"
              "[#] Done\n"
              "          - Mesh matrix   : 78\n"
              "-------------------------------------------------\n"
              "\376 Named object!:  b3,c5\n"
              "    - Name: Lamp\n"
              "   obj - id 4600\n"
              "[#] Lightchunk, unsupported.\n"
              "-------------------------------------------------\n"
              "\376 Named object!:  cf,103\n"
              "    - Name: Cam\n"
              "   obj - id 4700\n"
              "  - Camera pos....: 0.000000,-100.000000,0.000000\n"
              "  - Camera target.: 0.000000,0.000000,0.000000\n"
              "  - Camera focus..: 0.000000\n"
              "  - Camera banking: 35.000000\n"
              "   obj - id 4720\n"
              "[#] Camera chunk: 4720\n"
              "[#] File contains: 3 objects.\n"
              "  Name o0: - Box\n"
              "  Name o1: - Lamp\n"
              "  Name o2: - Cam\n");

    // The point (1, 2, 3) becomes (1, -3, 2); the box is centred already.
    ASSERT_EQ(count_objects(r.scene), 1);
    const SceneItem *box = r->objects;
    // An object without key frames has flags 2 and no track; the keyframer tests expect 6 when a
    // track is attached.
    EXPECT_EQ(box->flags, 2);
    EXPECT_EQ(box->track, nullptr);
    const KobObject *mesh = mesh_of(box);
    // The mesh is not called Box: the name from the file is found only in the name table.
    EXPECT_STREQ(mesh->name, " ");
    ASSERT_EQ(mesh->numvertex, 3);
    expect_vertex(mesh, 0, 1, -3, 2);
    expect_vertex(mesh, 1, -1, 3, -2);
    ASSERT_EQ(mesh->numsurface, 1);
    const KobSurface &face = mesh->surfaces[0];
    // The 7 that the file gives as face flags is not carried over.
    EXPECT_EQ(face.flags, KOB_TRIANGLE);
    EXPECT_EQ(face.material, 0);
    // The corners come out in reverse order, so the file's face (0, 1, 2) is stored as (2, 1, 0).
    EXPECT_EQ(face.vertex[0], 2);
    EXPECT_EQ(face.vertex[1], 1);
    EXPECT_EQ(face.vertex[2], 0);
    ASSERT_EQ(mesh->nummaterial, 1);
    EXPECT_STREQ(mesh->materials[0].name, "Std Mtrl!");
    EXPECT_EQ(mesh->materials[0].flags, KOB_FLAT);
    for (uint8_t c : mesh->materials[0].color) EXPECT_EQ(c, 200);
    EXPECT_EQ(mesh->numtexture, 0);

    // The light adds nothing; the camera is the scene's, with the target bit.
    EXPECT_EQ(r->lights, nullptr);
    ASSERT_NE(r->camera, nullptr);
    EXPECT_EQ(r->camera->flags, 24);
    EXPECT_EQ(r->camera->track, nullptr);
    ASSERT_EQ(r.names->count, 3);
    // The entry points at the scene's own item, not at a copy, which is how a keyframer node
    // reaches the object it animates.
    EXPECT_EQ(r.names->entries[0].item, box);
    // A light is still listed and counted, but its entry leads nowhere, so keys for Lamp have
    // nothing to animate.
    EXPECT_EQ(r.names->entries[1].item, nullptr);
    EXPECT_EQ(r.names->entries[1].camera, nullptr);
    EXPECT_EQ(r.names->entries[2].camera, r->camera);
    EXPECT_EQ(r.find("Lamp"), &r.names->entries[1]);
    // Names are matched with their case, so a node must spell them as the object does.
    EXPECT_EQ(r.find("lamp"), nullptr);
}

TEST(Load3ds, OtherMeshDataChunksAreReported) {
    // The chunk 0x7000 lies beside the mesh data, not in it, and leaves no line in the text. The
    // mesh data runs from 0xc to 0x20: two chunks of 10 bytes each, "Red" taking 4 with its zero.
    Read r(TdsChunk(TDS_MAIN)
               .add(TdsChunk(TDS_MESHDATA).add(TdsChunk(0x6000).u32(1)).add(TdsChunk(0xA000).text("Red")))
               .add(TdsChunk(0x7000).u32(1))
               .bytes());
    // A file without a mesh or camera is a valid, empty scene and not an error.
    ASSERT_NE(r.scene, nullptr);
    EXPECT_EQ(r.out, "[#] Meshdata : c, 20\n[#] 3D-path\n[#] Material group\n[#] File contains: 0 objects.\n");
    EXPECT_EQ(r->objects, nullptr);
    EXPECT_EQ(r->camera, nullptr);
}

TEST(Load3ds, MeshesAreCentred) {
    Quiet quiet;
    // In the scene's axes A's points are (0, -0, 0) and (2, 2, 2), so the centre (1, 1, 1) moves
    // them to -1 and 1 on each axis. The two objects also differ in their faces: A has no face
    // list, B an empty one.
    Read r(tds_file({tds_object("A").add(TdsChunk(TDS_TRIMESH).add(tds_points({{0, 0, 0}, {2, 2, -2}}))),
                     tds_object("B").add(tds_mesh({{5, 5, 5}}, {}))}));
    ASSERT_EQ(count_objects(r.scene), 2);
    const KobObject *a = mesh_of(r->objects);
    expect_vertex(a, 0, -1, -1, -1);
    expect_vertex(a, 1, 1, 1, 1);
    const KobObject *b = mesh_of(r->objects->next);
    expect_vertex(b, 0, 0, 0, 0);
    EXPECT_EQ(a->nummaterial, 0);  // no face list, no material
    EXPECT_EQ(b->nummaterial, 1);  // an empty face list still makes the material
    // No faces means a null array, so code walking the surfaces has to go by numsurface.
    EXPECT_EQ(b->surfaces, nullptr);
}

TEST(Load3ds, OneMaterialWhateverTheFileDefines) {
    Quiet quiet;
    const TdsChunk material = TdsChunk(0xAFFF)
                                  .add(TdsChunk(0xA000).text("Red"))
                                  .add(TdsChunk(0xA020).add(TdsChunk(0x0011).u16(255).u16(0).u16(0)));
    // The chunk 0x4130 names the material Red, then a count of one and face 0; 0x4150 carries one
    // number per face. Neither may change the result, which keeps the single standard material
    // with index 0.
    const TdsChunk faces = tds_faces({{0, 1, 2}, {2, 1, 0}})
                               .add(TdsChunk(0x4130).text("Red").u16(1).u16(0))
                               .add(TdsChunk(0x4150).u32(1).u32(1));
    Read r(tds_file({material, tds_object("M").add(TdsChunk(TDS_TRIMESH)
                                                       .add(tds_points({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}))
                                                       .add(faces)
                                                       .add(TdsChunk(0x4140).u16(0)))}));
    ASSERT_EQ(count_objects(r.scene), 1);
    const KobObject *mesh = mesh_of(r->objects);
    ASSERT_EQ(mesh->nummaterial, 1);
    EXPECT_STREQ(mesh->materials[0].name, "Std Mtrl!");
    EXPECT_EQ(mesh->numsurface, 2);
    EXPECT_EQ(mesh->surfaces[1].material, 0);
}

TEST(Load3ds, NotAFile) {
    // In order: nothing at all, half a chunk id, a full 6-byte header whose id is wrong in its
    // second byte, and a well-formed chunk that is not the main one.
    const std::vector<Bytes> files = {Bytes{}, Bytes{0x4D}, Bytes{0x4D, 0x4C, 20, 0, 0, 0},
                                      TdsChunk(TDS_MESHDATA).bytes()};
    for (const Bytes &file : files) {
        // The counts are compared while r still exists, so a failed read must have given its
        // memory back by itself and not leave that to a later clean-up.
        const int32_t blocks = memory_blocks(), bytes = memory_bytes();
        Read r(file);
        EXPECT_EQ(r.scene, nullptr);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(load3ds_error, LOAD3DS_ERR_TEXT);
        EXPECT_STREQ(load3ds_error_text(), "[3DS] [LOAD] Invalid or no 3ds-file.");
        // Asked a second time because reading the text must neither use it up nor add to it.
        EXPECT_STREQ(load3ds_error_text(), "[3DS] [LOAD] Invalid or no 3ds-file.");
        EXPECT_EQ(memory_blocks(), blocks);
        EXPECT_EQ(memory_bytes(), bytes);
    }
    // A failed open has its own code and text. The system's reason is not part of it; the
    // program's own tests show it added behind this text.
    EXPECT_EQ(load3ds("no-such-file.3ds"), nullptr);
    EXPECT_STREQ(load3ds_error_text(), "[3DS] Unable to open file");
}

TEST(Load3ds, ErrorTexts) {
    // The error code is a global that other tests read as well, so it is put back at the end. The
    // checks in the loop are EXPECTs, which lets a failing case still reach that line.
    const int32_t saved = load3ds_error;
    const struct {
        int32_t code;
        const char *text;
    } cases[] = {{0, "[3DS] No error"},
                 {1, "[3DS] Unable to open file"},
                 {2, "[3DS] Unable to allocate memory"},
                 {4, "[3DS] Unknown error!"},
                 {-1, "[3DS] Unknown error!"}};
    // Codes on either side of the known ones, 4 and -1, must fall to the common text instead of
    // reaching past a table.
    for (const auto &c : cases) {
        load3ds_error = c.code;
        EXPECT_STREQ(load3ds_error_text(), c.text) << c.code;
    }
    load3ds_error = saved;
}

TEST(Load3ds, ReadsFromAPath) {
    TempDir dir;
    write_file(dir.file("box.3ds"), mixed_file());
    Scene *scene = nullptr;
    // capture_stdout returns just the printed text, so the scene comes out through the captured
    // variable. It belongs to the test, which frees it at the end.
    const std::string out = capture_stdout([&] { scene = load3ds(dir.file("box.3ds").c_str()); });
    EXPECT_NE(out.find("  Name o2: - Cam\n"), std::string::npos);
    ASSERT_NE(scene, nullptr);
    EXPECT_EQ(count_objects(scene), 1);
    EXPECT_NE(scene->camera, nullptr);
    scene_free_all(scene);
}

// Point and face counts are unsigned 16-bit numbers: a mesh may hold up to
// 65535 of each.
TEST(Load3ds, CountsAboveSigned16Bits) {
    std::vector<TdsPoint> points;
    // A grid of 200 by 200 points: i / 200 is an integer division, so it gives the row. As a
    // signed 16-bit number the count 40000 would read as -25536.
    for (int i = 0; i < 40000; ++i) points.push_back({static_cast<float>(i % 200), static_cast<float>(i / 200), 0});
    std::vector<TdsFace> faces;
    // Each face needs the point one row further, so n stops at 39799 and makes 39800 faces. All
    // corners exist, so a warning in the output would mean an index or count was misread.
    for (int n = 0; n + 200 < 40000; ++n)
        faces.push_back({static_cast<uint16_t>(n), static_cast<uint16_t>(n + 1), static_cast<uint16_t>(n + 200)});
    Read r(tds_file({tds_object("Big").add(tds_mesh(points, faces))}));
    ASSERT_NE(r.scene, nullptr);
    EXPECT_NE(r.out.find("[-] Found 40000 vertices\n"), std::string::npos);
    EXPECT_NE(r.out.find("[-] Found 39800 surfaces\n"), std::string::npos);
    EXPECT_EQ(r.out.find("[&]"), std::string::npos) << r.out;
    const KobObject *mesh = mesh_of(r->objects);
    ASSERT_EQ(mesh->numvertex, 40000);
    ASSERT_EQ(mesh->numsurface, 39800);
    const KobSurface &last = mesh->surfaces[39799];
    // The last face is (39799, 39800, 39999) in the file and comes out reversed; all three numbers
    // lie above 32767.
    EXPECT_EQ(last.vertex[0], 39999);
    EXPECT_EQ(last.vertex[1], 39800);
    EXPECT_EQ(last.vertex[2], 39799);
    expect_vertex(mesh, 39999, 99.5f, 0, 99.5f);  // (199, 199, 0) less the centre (99.5, 0, 99.5)
}

// Damaged meshes are mended to keep the invariants, each problem with one
// "[&]" line.
TEST(Load3ds, DamagedMeshesAreMended) {
    const std::vector<TdsPoint> three = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    // The last two fields are what must remain after mending, not what the file claims.
    struct Case {
        const char *what;
        TdsChunk trimesh;
        std::string warning;
        int vertices, surfaces;
    };
    // Only whole entries count: four floats hold one point, and five words after the face count
    // hold one face of four words. A bad length of 0 gives no way to find the next chunk, so the
    // good face list behind it is lost too. In the warnings 0x1a is the first chunk in the mesh,
    // and 0x1a + 44 bytes of points = 0x46.
    const std::vector<Case> cases = {
        {"point count beyond the list",
         TdsChunk(TDS_TRIMESH).add(TdsChunk(TDS_POINTS).u16(5).f32(1).f32(2).f32(3).f32(4)),
         "[&] Point list holds 1 of its 5 points, the rest are dropped!\n", 1, 0},
        {"face count beyond the list",
         TdsChunk(TDS_TRIMESH)
             .add(tds_points(three))
             .add(TdsChunk(TDS_FACES).u16(3).u16(0).u16(1).u16(2).u16(0).u16(1)),
         "[&] Face list holds 1 of its 3 faces, the rest are dropped!\n", 3, 1},
        {"faces naming missing points", tds_mesh(three, {{0, 1, 2}, {0, 1, 3}, {65535, 0, 1}, {2, 1, 0}}),
         "[&] 2 faces name points that do not exist (3 points), dropped!\n", 3, 2},
        {"faces without points", TdsChunk(TDS_TRIMESH).add(tds_faces({{0, 1, 2}})),
         "[&] 1 faces name points that do not exist (0 points), dropped!\n", 0, 0},
        {"chunk shorter than its header",
         TdsChunk(TDS_TRIMESH).add(tds_points(three)).add(TdsChunk(TDS_FACES).length(0)).add(tds_faces({{0, 1, 2}})),
         "[&] Chunk 4120 at 46 has a length of 0, less than its header; the rest of its parent is skipped!\n", 3, 0},
        {"chunk past its parent", TdsChunk(TDS_TRIMESH).add(tds_points(three).length(100)),
         "[&] Chunk 4110 at 1a runs past the end of its parent, 44 of 100 bytes read!\n", 3, 0},
        {"chunk past the data", TdsChunk(TDS_TRIMESH).add(tds_points(three).length(100000)),
         "[&] Chunk 4110 at 1a runs past the end of the data, 44 of 100000 bytes read!\n", 3, 0},
    };
    // A light after the mesh gives the data room beyond it.
    const TdsChunk light = tds_object("Lamp").add(TdsChunk(TDS_LIGHT).raw(Bytes(200, 0)));
    for (const Case &c : cases) {
        // Counted outside the inner block, so that the scene in r has been freed when the numbers
        // are compared again.
        const int32_t blocks = memory_blocks();
        {
            Read r(tds_file({tds_object("M").add(c.trimesh), light}));
            ASSERT_NE(r.scene, nullptr) << c.what;
            EXPECT_NE(r.out.find(c.warning), std::string::npos) << c.what << "\n" << r.out;
            // The first and last "[&]" being at one place proves there is a single warning; the
            // line before has already shown that there is one.
            EXPECT_EQ(r.out.find("[&]"), r.out.rfind("[&]")) << c.what << ": one line for one problem\n" << r.out;
            ASSERT_EQ(count_objects(r.scene), 1) << c.what;
            const KobObject *mesh = mesh_of(r->objects);
            EXPECT_EQ(mesh->numvertex, c.vertices) << c.what;
            EXPECT_EQ(mesh->numsurface, c.surfaces) << c.what;
        }
        EXPECT_EQ(memory_blocks(), blocks) << c.what;
    }
}

TEST(Load3ds, FacesBeforePoints) {
    Quiet quiet;
    // When the faces are read no point is known yet, so the check for missing points has to wait
    // until the whole mesh is in. Checked at once, this face would be dropped.
    Read r(tds_file({tds_object("M").add(
        TdsChunk(TDS_TRIMESH).add(tds_faces({{0, 1, 2}})).add(tds_points({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}})))}));
    const KobObject *mesh = mesh_of(r->objects);
    ASSERT_EQ(mesh->numsurface, 1);
    EXPECT_EQ(mesh->surfaces[0].vertex[0], 2);
    // Quiet silences the trace lines, yet this one still appears, and it must be the only one.
    EXPECT_EQ(r.out, "[-] Found 3 vertices\n");  // not a trace line
}

// A later list replaces an earlier one, and a second mesh in one named object
// replaces the first, so the object is listed once.
TEST(Load3ds, RepeatedListsAndMeshesReplaceEarlierOnes) {
    const int32_t blocks = memory_blocks();
    {
        // The first mesh has one point. The second carries two lists of each kind, with two points
        // and two faces first, then three points and one face, so the counts below can only come
        // from the last lists.
        Read r(tds_file({tds_object("M")
                             .add(tds_mesh({{0, 0, 0}}, {}))
                             .add(TdsChunk(TDS_TRIMESH)
                                      .add(tds_points({{0, 0, 0}, {1, 0, 0}}))
                                      .add(tds_faces({{0, 1, 1}, {1, 0, 0}}))
                                      .add(tds_points({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}))
                                      .add(tds_faces({{0, 1, 2}})))}));
        EXPECT_NE(r.out.find("[&] Named object holds a second mesh, it replaces the first!\n"), std::string::npos)
            << r.out;
        ASSERT_EQ(count_objects(r.scene), 1);
        const KobObject *mesh = mesh_of(r->objects);
        EXPECT_EQ(mesh->numvertex, 3);
        EXPECT_EQ(mesh->numsurface, 1);
        EXPECT_EQ(mesh->nummaterial, 1);
        // The entry must follow the replacement; still holding the first mesh's item, it would
        // point at something no longer in the scene.
        EXPECT_EQ(r.names->entries[0].item, r->objects);
    }
    EXPECT_EQ(memory_blocks(), blocks);
}

TEST(Load3ds, LongNamesAndFullTable) {
    // Two limits meet this name: 255 characters are printed while reading, and 63 are kept in the
    // table.
    const std::string long_name(300, 'n');
    std::vector<TdsChunk> objects = {tds_object(long_name).add(tds_mesh({{0, 0, 0}}, {}))};
    // With the long name in front this makes 1030 objects, and entry i of the table is "o"
    // followed by i. The table takes 1024, up to o1023, and the other 6 are counted as unlisted.
    // The node for o1029 then finds no entry, although its mesh is in the scene.
    for (int i = 1; i < 1030; ++i)
        objects.push_back(tds_object("o" + std::to_string(i)).add(tds_mesh({{1, 1, 1}}, {})));
    Read r(tds_file(objects, {tds_node(TDS_NODE_OBJECT, "o1029").add(tds_track(TDS_POSITION, {{5, {1, 2, 3}}}))}));
    ASSERT_NE(r.scene, nullptr);
    EXPECT_EQ(count_objects(r.scene), 1030);  // every mesh is read
    EXPECT_NE(
        r.out.find("    - Name: " + long_name.substr(0, 255) + "\n[&] Object name longer than 63 characters, cut!\n"),
        std::string::npos);
    EXPECT_NE(r.out.find("[&] More than 1024 named objects, the rest get no name entry and no key frames!\n"),
              std::string::npos);
    EXPECT_NE(r.out.find("     [?] Node 'o1029' has no mesh object, its keys are skipped.\n"), std::string::npos);
    EXPECT_NE(r.out.find("[#] File contains: 1024 objects.\n  Name o0: - " + long_name.substr(0, 63) + "\n"),
              std::string::npos);
    ASSERT_EQ(r.names->count, 1024);
    EXPECT_EQ(r.names->unlisted, 6);
    EXPECT_STREQ(r.names->entries[1023].name, "o1023");
    for (const SceneItem *item = r->objects; item != nullptr; item = item->next) EXPECT_EQ(item->track, nullptr);
}

// A read starts the name table afresh, so nodes never reach the objects of
// an earlier scene.
TEST(Load3ds, EachReadHasItsOwnNames) {
    Quiet quiet;
    {
        Read first(tds_file({tds_object("Box").add(tds_mesh({{0, 0, 0}}, {}))}));
        ASSERT_EQ(first.names->count, 1);
    }
    // This file has a node for Box but no objects, so a name left over from the first read would
    // be the only way to match it.
    Read second(tds_file({}, {tds_node(TDS_NODE_OBJECT, "Box").add(tds_track(TDS_POSITION, {{5, {1, 2, 3}}}))}));
    ASSERT_NE(second.scene, nullptr);
    EXPECT_EQ(second.names->count, 0);
    EXPECT_EQ(second->objects, nullptr);
}

// Reads share nothing: the same file read twice prints the same and names
// the same objects; a failed read leaves the stream where it was.
TEST(Load3ds, ReadsAreIndependentAndKeepTheStreamRight) {
    const Bytes file = mixed_file();
    // Both results are alive together, so state shared between reads would show up as one changing
    // the other. Quiet comes later in this test, because the full traces are compared.
    Read first(file), second(file);
    ASSERT_NE(first.scene, nullptr);
    ASSERT_NE(second.scene, nullptr);
    EXPECT_EQ(first.out, second.out);
    ASSERT_EQ(first.names->count, second.names->count);
    for (int32_t i = 0; i < first.names->count; ++i)
        EXPECT_STREQ(first.names->entries[i].name, second.names->entries[i].name);
    EXPECT_EQ(count_objects(first.scene), count_objects(second.scene));

    const Bytes junk = {1, 2, 3, 4, 5, 6, 7, 8};
    MemStream *stream = mstream_from_memory(junk.data(), static_cast<uint32_t>(junk.size()));
    // Starting at 2 and not 0 tells a restored position from a stream that was simply rewound.
    stream->position = 2;
    EXPECT_EQ(load3ds_read(stream), nullptr);
    EXPECT_EQ(stream->position, 2u);
    mstream_close(stream);
    stream = mstream_from_memory(file.data(), static_cast<uint32_t>(file.size()));
    Quiet quiet;
    // Some lines are printed even under Quiet; capturing them keeps the test's own output free of
    // them.
    capture_stdout([&] { scene_free_all(load3ds_read(stream)); });
    EXPECT_EQ(stream->position, file.size());
    mstream_close(stream);
}

// A file cut at any length, or with any 32-bit field replaced by a lying
// value, ends in a scene or an error, with every block given back.
TEST(Load3ds, DamagedFilesEndCleanly) {
    Bytes file = mixed_file();
    // Built apart and appended, as mixed_file ends with its main chunk. The camera's rotation key
    // has flag bit 0 set, so the first of its four floats is a spline value and three are left
    // where an angle and an axis need four.
    const Bytes keyframer =
        TdsChunk(TDS_KEYFRAMER)
            .add(tds_node(TDS_NODE_OBJECT, "Box").add(tds_track(TDS_POSITION, {{0, {1, 2, 3}}, {10, {4, 5, 6}}})))
            .add(tds_node(TDS_NODE_CAMERA, "Cam").add(tds_track(TDS_ROTATION, {{0, {1, 0, 0, 1}, 1}})))
            .bytes();
    file.insert(file.end(), keyframer.begin(), keyframer.end());
    // The length is a 32-bit number, low byte first, at bytes 2 to 5. The size is below 65536, so
    // the upper two bytes are already 0. Without this the keyframer would lie outside the main
    // chunk.
    file[2] = static_cast<uint8_t>(file.size());  // the main chunk holds the keyframer too
    file[3] = static_cast<uint8_t>(file.size() >> 8);
    Quiet quiet;
    const int32_t blocks = memory_blocks(), bytes = memory_bytes();
    // The work for one image, with the counts compared each time, so a lost block is noticed at
    // the image that caused it. The stream is closed before the meshes are checked, which means
    // the scene may not lean on the stream's data. scene_free_all is also called with the null
    // scene of a failed read.
    auto read = [&](const Bytes &image) {
        MemStream *stream = mstream_from_memory(image.data(), static_cast<uint32_t>(image.size()));
        Scene *scene = load3ds_read(stream);
        mstream_close(stream);
        if (scene != nullptr) expect_valid_meshes(scene);
        scene_free_all(scene);
        EXPECT_EQ(memory_blocks(), blocks);
        EXPECT_EQ(memory_bytes(), bytes);
    };
    capture_stdout([&] {
        // Runs from the empty file up to and including the whole one.
        for (std::size_t n = 0; n <= file.size(); ++n) read(Bytes(file.begin(), file.begin() + static_cast<long>(n)));
        // Steps by single bytes, since chunk fields are not aligned; many positions therefore
        // damage parts of two neighbouring fields.
        for (std::size_t at = 0; at + 4 <= file.size(); ++at) {
            // As chunk lengths, 0 and 5 are shorter than the 6-byte header and 7 leaves one byte
            // of data. The two largest are the highest signed number and -1 when read as signed,
            // values that overflow when a position is added to them.
            for (uint32_t lie : {0u, 5u, 7u, 0x8000u, 0x7FFFFFFFu, 0xFFFFFFFFu}) {
                // A new copy each time, so one image holds one lie.
                Bytes damaged = file;
                for (int b = 0; b < 4; ++b)
                    damaged[at + static_cast<std::size_t>(b)] = static_cast<uint8_t>(lie >> (8 * b));
                read(damaged);
            }
        }
    });
}

// Inputs that once misbehaved, and a few small valid files.
TEST(Load3ds, RegressionFiles) {
    Quiet quiet;
    int files = 0;
    capture_stdout([&] {
        files = replay_regressions("regress/3ds", [](const std::string &path) {
            Scene *scene = load3ds(path.c_str());
            if (scene != nullptr) {
                expect_valid_meshes(scene);
            } else {
                // A null scene has to come with an error code, or the caller could not tell what
                // went wrong.
                EXPECT_NE(load3ds_error, 0);
            }
            scene_free_all(scene);
            return scene != nullptr;
        });
    });
    // Without this the test would also pass when the folder is empty and nothing was read.
    EXPECT_GT(files, 0);
}

}  // namespace
