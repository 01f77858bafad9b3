#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "core/memory.h"
#include "image/kim.h"
#include "object/kob_file.h"
#include "object/kob_object.h"
#include "obj_read.h"
#include "support/picture_writer.h"
#include "support/test_support.h"

namespace {

struct KobDeleter {
    void operator()(KobObject *o) const { kob_free(o); }
};
using Kob = std::unique_ptr<KobObject, KobDeleter>;
struct KimDeleter {
    void operator()(KimImage *i) const { kim_free(i); }
};
using Kim = std::unique_ptr<KimImage, KimDeleter>;

// A cube of side 2 around the origin: the two faces of z = -1 and z = +1 in
// "Red" (flat, no smoothing group), the faces of y = -1 and x = +1 in
// "Wood" (smoothing group 1, textured from a picture in a subfolder named
// with a backslash after a -s option), one polyline of two segments and two
// dots, with one face written with negative indices.
const std::string kCube =
    "# made by hand\n"
    "mtllib cube.mtl\n"
    "o Cube\n"
    "v -1 -1 -1\nv 1 -1 -1\nv 1 1 -1\nv -1 1 -1\n"
    "v -1 -1 1\nv 1 -1 1\nv 1 1 1\nv -1 1 1\n"
    "vt 0 0\nvt 1 0\nvt 1 1\nvt 0.25 0.75\n"
    "vn 0 0 1\n"
    "usemtl Red\n"
    "s off\n"
    "f 1//1 4//1 3//1 2//1\n"  // line 16
    "f 5 6 7 8\n"
    "usemtl Wood\n"
    "s 1\n"
    "f 1/1 2/2 6/3 5/4\n"      // line 20
    "f -7/1/1 -1/2/1 -2/3/1 -6/4/1\n"
    "l 1 2 3\n"
    "p 7 8\n"
    "cstype bezier\n";

const std::string kCubeMtl =
    "newmtl Red\n"
    "Kd 1 0 0\n"
    "newmtl Wood\n"
    "Kd 0.5 0.25 1\n"
    "map_Kd -s 1 1 1 -clamp on tex\\wood grain.tga\n";

// A 2 x 2 picture: red, green / blue, white.
Bytes wood_picture() {
    return tga_file(2, 2, {255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255}, 24, true);
}

// The engine's point for a model point: (x, -y, -z), times the scale.
Vec3 engine(float x, float y, float z, float s = 1.0f) { return {s * x, -s * y, -s * z}; }

void expect_vertex(const KobObject *o, int i, Vec3 want) {
    ASSERT_LT(i, o->numvertex);
    EXPECT_FLOAT_EQ(o->orgvertex[i].x, want.x) << "vertex " << i;
    EXPECT_FLOAT_EQ(o->orgvertex[i].y, want.y) << "vertex " << i;
    EXPECT_FLOAT_EQ(o->orgvertex[i].z, want.z) << "vertex " << i;
}

struct Surface {
    int32_t flags, material, a, b, c;
};

void expect_surfaces(const KobObject *o, const std::vector<Surface> &want) {
    ASSERT_EQ(o->numsurface, static_cast<int32_t>(want.size()));
    for (std::size_t i = 0; i < want.size(); ++i) {
        const KobSurface &s = o->surfaces[i];
        const int corners = want[i].flags == KOB_DOT ? 1 : want[i].flags == KOB_LINE ? 2 : 3;
        EXPECT_EQ(s.flags, want[i].flags) << "surface " << i;
        EXPECT_EQ(s.material, want[i].material) << "surface " << i;
        const int32_t corner[3] = {want[i].a, want[i].b, want[i].c};
        for (int k = 0; k < corners; ++k) EXPECT_EQ(s.vertex[k], corner[k]) << "surface " << i << " corner " << k;
    }
}

struct Converted {
    ProgramResult run;
    Kob kob;
};

Converted convert(const TempDir &dir, const std::vector<std::string> &args) {
    Converted c;
    c.run = run_program(program_path("obj2kob"), args, dir.path());
    if (c.run.status == 0) c.kob.reset(kob_load(dir.file("out.kob").c_str(), dir.path().c_str()));
    return c;
}

TEST(Obj2kob, CubeWithTwoMaterialsAndATexture) {
    TempDir dir;
    write_text(dir.file("cube.obj"), kCube);
    write_text(dir.file("cube.mtl"), kCubeMtl);
    ASSERT_EQ(0, system(("mkdir -p '" + dir.file("tex") + "'").c_str()));
    write_file(dir.file("tex/wood grain.tga"), wood_picture());

    const Converted c = convert(dir, {"cube.obj", "out.kob"});
    ASSERT_EQ(c.run.status, 0) << c.run.err;
    EXPECT_EQ(c.run.err, "");
    EXPECT_NE(c.run.out.find("[?] Skipped 1 lines of keywords not kept (first: 'cstype')"), std::string::npos) << c.run.out;
    ASSERT_TRUE(c.kob) << kob_error_text();
    const KobObject *o = c.kob.get();

    const float points[8][3] = {{-1, -1, -1}, {1, -1, -1}, {1, 1, -1}, {-1, 1, -1},
                                {-1, -1, 1},  {1, -1, 1},  {1, 1, 1},  {-1, 1, 1}};
    ASSERT_EQ(o->numvertex, 8);
    for (int i = 0; i < 8; ++i) expect_vertex(o, i, engine(points[i][0], points[i][1], points[i][2]));

    // Corners reversed, then split from the first: f a b c d -> (d c b), (d b a).
    expect_surfaces(o, {{KOB_TRIANGLE, 0, 1, 2, 3},
                        {KOB_TRIANGLE, 0, 1, 3, 0},
                        {KOB_TRIANGLE, 0, 7, 6, 5},
                        {KOB_TRIANGLE, 0, 7, 5, 4},
                        {KOB_TRIANGLE, 1, 4, 5, 1},
                        {KOB_TRIANGLE, 1, 4, 1, 0},
                        {KOB_TRIANGLE, 1, 2, 6, 7},  // -7 -1 -2 -6 of 8: 2 8 7 3
                        {KOB_TRIANGLE, 1, 2, 7, 1},
                        {KOB_LINE, 1, 0, 1, 0},
                        {KOB_LINE, 1, 1, 2, 0},
                        {KOB_DOT, 1, 6, 0, 0},
                        {KOB_DOT, 1, 7, 0, 0}});

    // u = 256 U, v = 256 (1 - V), following the corners: (4 3 2) of "1/1 2/2 6/3 5/4".
    const KobSurface &t = o->surfaces[4];
    const float u[3] = {64, 256, 256}, v[3] = {64, 0, 256};
    for (int k = 0; k < 3; ++k) {
        EXPECT_FLOAT_EQ(t.u[k], u[k]) << k;
        EXPECT_FLOAT_EQ(t.v[k], v[k]) << k;
    }

    ASSERT_EQ(o->nummaterial, 2);
    EXPECT_STREQ(o->materials[0].name, "Red");
    EXPECT_EQ(o->materials[0].flags, KOB_FLAT);
    EXPECT_EQ((std::vector<int>{o->materials[0].color[0], o->materials[0].color[1], o->materials[0].color[2]}),
              (std::vector<int>{255, 0, 0}));
    EXPECT_STREQ(o->materials[1].name, "Wood");
    EXPECT_EQ(o->materials[1].flags, KOB_GOURAUD | KOB_TEXTURE);
    EXPECT_EQ((std::vector<int>{o->materials[1].color[0], o->materials[1].color[1], o->materials[1].color[2]}),
              (std::vector<int>{128, 64, 255}));
    ASSERT_EQ(o->numtexture, 1);
    EXPECT_EQ(o->materials[1].texture, 0);
    EXPECT_STREQ(o->textures[0].name, "out_t0.kim");

    Kim texture(kim_load(dir.file("out_t0.kim").c_str()));
    ASSERT_TRUE(texture) << kim_error_text();
    EXPECT_EQ(texture->width, 256);
    EXPECT_EQ(texture->height, 256);
    // The palette too: a scene drawn at 8 bits takes its colours from its textures' palettes.
    EXPECT_EQ(texture->flags & 0xFF, KIM_8BIT | KIM_PALSET | KIM_24BIT | KIM_16BIT);
    // The top left quarter stays red and the bottom right white, away from the
    // blends between them, in the 24-bit plane and through the palette.
    for (const int i : {256 * 10 + 10, 256 * 245 + 245}) {
        const std::vector<int> want = i < 256 * 128 ? std::vector<int>{255, 0, 0} : std::vector<int>{255, 255, 255};
        const uint8_t *rgb = texture->pixels24 + 3 * i, *entry = texture->palette + 3 * texture->indices[i];
        EXPECT_EQ((std::vector<int>{rgb[0], rgb[1], rgb[2]}), want) << i;
        EXPECT_EQ((std::vector<int>{entry[0], entry[1], entry[2]}), want) << i;
    }
}

// A face the model shows to a viewer is the face the engine draws for that
// viewer: the renderer draws a triangle when det(p0, p1, p2) > 0 in view
// space, its outward normal (p2 - p0) x (p1 - p0) pointing to the eye.
TEST(Obj2kob, FrontFacesStayFrontFacesAndPolygonsAreFans) {
    TempDir dir;
    // A counter-clockwise pentagon in z = 0 facing +z, scaled by 2.
    write_text(dir.file("p.obj"), "v 0 0 0\nv 2 0 0\nv 3 1 0\nv 1 3 0\nv -1 1 0\nf 1 2 3 4 5\n");
    const Converted c = convert(dir, {"--scale", "2", "p.obj", "out.kob"});
    ASSERT_EQ(c.run.status, 0) << c.run.err;
    const KobObject *o = c.kob.get();
    ASSERT_TRUE(o);
    expect_vertex(o, 2, engine(3, 1, 0, 2));
    expect_surfaces(o, {{KOB_TRIANGLE, 0, 4, 3, 2}, {KOB_TRIANGLE, 0, 4, 2, 1}, {KOB_TRIANGLE, 0, 4, 1, 0}});
    EXPECT_STREQ(o->materials[0].name, "default");
    EXPECT_EQ((std::vector<int>{o->materials[0].color[0], o->materials[0].color[1], o->materials[0].color[2]}),
              (std::vector<int>{255, 255, 255}));

    struct Eye {
        float z;  // the viewer on the model's z axis
        bool drawn;
    };
    for (const Eye eye : {Eye{5.0f, true}, Eye{-5.0f, false}}) {
        const Vec3 e = engine(0, 0, eye.z);
        for (int s = 0; s < o->numsurface; ++s) {
            const int32_t *v = o->surfaces[s].vertex;
            const Vec3 p0 = vec_minus(o->orgvertex[v[0]], e), p1 = vec_minus(o->orgvertex[v[1]], e),
                       p2 = vec_minus(o->orgvertex[v[2]], e);
            const float facing = -vec_dot(vec_cross(vec_minus(p2, p0), vec_minus(p1, p0)), p0);
            EXPECT_EQ(facing > 0.0f, eye.drawn) << "eye at z " << eye.z << ", triangle " << s;
        }
    }
}

// --object keeps the faces of one object, or of one group where the file has
// no `o` lines, with the vertices and materials they use in order of first use.
TEST(Obj2kob, ObjectChoosesFacesAndRenumbersVertices) {
    const std::string body =
        "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 0 0 1\nv 1 1 1\n"
        "usemtl a\nf 1 2 3\n"
        "HEAD B\nusemtl b\nf 5 4 2\nl 4 1\n"
        "HEAD A\nf 1 3 4\n";
    auto with = [&](const std::string &head) {
        std::string text = body;
        for (std::size_t at; (at = text.find("HEAD")) != std::string::npos;) text.replace(at, 4, head);
        return text;
    };
    struct Case {
        std::string text, object;
        int vertices;
        std::vector<Surface> surfaces;
        std::vector<std::string> materials;
    };
    const std::vector<Case> cases = {
        {with("o"), "B", 4, {{KOB_TRIANGLE, 0, 2, 1, 0}, {KOB_LINE, 0, 1, 3, 0}}, {"b"}},
        {with("g"), "B", 4, {{KOB_TRIANGLE, 0, 2, 1, 0}, {KOB_LINE, 0, 1, 3, 0}}, {"b"}},
        {with("g x"), "x", 5,
         {{KOB_TRIANGLE, 0, 2, 1, 0}, {KOB_LINE, 0, 1, 3, 0}, {KOB_TRIANGLE, 0, 1, 4, 3}}, {"b"}},
        // `g` does not choose in a file with `o` lines.
        {"o A\n" + with("g"), "B", 0, {}, {}},
    };
    for (const Case &k : cases) {
        TempDir dir;
        write_text(dir.file("m.obj"), k.text);
        const Converted c = convert(dir, {"--object", k.object, "m.obj", "out.kob"});
        if (k.surfaces.empty()) {
            EXPECT_EQ(c.run.status, 1) << k.text;
            EXPECT_EQ(c.run.err, "[!] m.obj: OBJ: no faces, lines or points under object 'B'\n");
            EXPECT_FALSE(file_exists(dir.file("out.kob")));
            continue;
        }
        ASSERT_EQ(c.run.status, 0) << k.text << c.run.err;
        ASSERT_TRUE(c.kob);
        EXPECT_EQ(c.kob->numvertex, k.vertices) << k.text;
        expect_surfaces(c.kob.get(), k.surfaces);
        ASSERT_EQ(c.kob->nummaterial, static_cast<int32_t>(k.materials.size()));
        for (std::size_t i = 0; i < k.materials.size(); ++i) EXPECT_EQ(c.kob->materials[i].name, k.materials[i]);
    }
    // The first vertex of object B is the model's fifth.
    TempDir dir;
    write_text(dir.file("m.obj"), with("o"));
    const Converted c = convert(dir, {"--object", "B", "m.obj", "out.kob"});
    ASSERT_TRUE(c.kob);
    expect_vertex(c.kob.get(), 0, engine(1, 1, 1));
}

// A material in and out of a smoothing group is two KOB materials; a missing
// library or picture is a warning and the rest converts.
TEST(Obj2kob, SmoothingSplitsAndMissingFilesWarn) {
    TempDir dir;
    write_text(dir.file("m.obj"),
               "mtllib gone.mtl here.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\n"
               "usemtl Stone\ns 2\nf 1 2 3\ns 0\nf 3 2 1\ns 4\nf 1 3 2\nusemtl Nowhere\nf 2 1 3\n");
    write_text(dir.file("here.mtl"), "newmtl Stone\nKd 0.2\nmap_Kd missing.png\n");
    const Converted c = convert(dir, {"m.obj", "out.kob"});
    ASSERT_EQ(c.run.status, 0) << c.run.err;
    EXPECT_NE(c.run.out.find("[&] Material library gone.mtl not read (No such file or directory)"), std::string::npos)
        << c.run.out;
    EXPECT_NE(c.run.out.find("[&] Picture missing.png not read"), std::string::npos) << c.run.out;
    EXPECT_NE(c.run.out.find("[&] Material 'Nowhere' is not defined: white"), std::string::npos) << c.run.out;
    ASSERT_TRUE(c.kob);
    const KobObject *o = c.kob.get();
    ASSERT_EQ(o->nummaterial, 3);
    EXPECT_EQ(o->numtexture, 0);
    const int32_t flags[3] = {KOB_GOURAUD, KOB_FLAT, KOB_GOURAUD};
    const int grey[3] = {51, 51, 255};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(o->materials[i].flags, flags[i]) << i;
        EXPECT_EQ(o->materials[i].color[1], grey[i]) << i;
    }
    EXPECT_EQ((std::vector<int>{o->surfaces[0].material, o->surfaces[1].material, o->surfaces[2].material,
                                o->surfaces[3].material}),
              (std::vector<int>{0, 1, 0, 2}));
    EXPECT_EQ(folder_listing(dir.path()), (std::vector<std::string>{"here.mtl", "m.obj", "out.kob"}));
}

// A picture is read and written once however many materials use it, under
// whatever spelling of its path; the textures are numbered in the order the
// materials first use them.
TEST(Obj2kob, OnePicturePerTexture) {
    TempDir dir;
    write_text(dir.file("m.obj"),
               "mtllib m.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\n"
               "usemtl Moss\nf 1 2 3\nusemtl Stone\ns 1\nf 1 2 3\ns off\nf 1 2 3\nusemtl Slate\nf 1 2 3\n");
    write_text(dir.file("m.mtl"),
               "newmtl Stone\nmap_Kd a.tga\nnewmtl Moss\nmap_Kd b.tga\nnewmtl Slate\nmap_Kd ./a.tga\n");
    write_file(dir.file("a.tga"), wood_picture());
    write_file(dir.file("b.tga"), tga_file(1, 1, {9, 9, 9}));
    const Converted c = convert(dir, {"m.obj", "out.kob"});
    ASSERT_EQ(c.run.status, 0) << c.run.err;
    ASSERT_TRUE(c.kob);
    ASSERT_EQ(c.kob->numtexture, 2);
    EXPECT_STREQ(c.kob->textures[1].name, "out_t1.kim");
    ASSERT_EQ(c.kob->nummaterial, 4);
    EXPECT_EQ((std::vector<int>{c.kob->materials[0].texture, c.kob->materials[1].texture, c.kob->materials[2].texture,
                                c.kob->materials[3].texture}),
              (std::vector<int>{0, 1, 1, 1}));
    Kim moss(kim_load(dir.file("out_t0.kim").c_str()));
    ASSERT_TRUE(moss);
    EXPECT_EQ(moss->pixels24[3 * 1000], 9);
    EXPECT_EQ(folder_listing(dir.path()),
              (std::vector<std::string>{"a.tga", "b.tga", "m.mtl", "m.obj", "out.kob", "out_t0.kim", "out_t1.kim"}));
}

// Every damaged input fails with status 1, one line naming the file and the
// line, and writes nothing.
TEST(Obj2kob, FailuresNameTheLineAndWriteNothing) {
    const std::string tri = "v 0 0 0\nv 1 0 0\nv 0 1 0\n";
    struct Case {
        std::string obj, mtl, message;
    };
    const std::vector<Case> cases = {
        {"", "", "[!] m.obj: OBJ: line 1: empty file"},
        {tri + "# nothing drawn\n", "", "[!] m.obj: OBJ: line 4: no faces, lines or points"},
        {tri + "f 1 2 4\n", "", "[!] m.obj: OBJ: line 4: vertex index 4 out of range (3 read so far)"},
        {tri + "f -4 -2 -1\n", "", "[!] m.obj: OBJ: line 4: vertex index -4 out of range (3 read so far)"},
        {tri + "f 0 1 2\n", "", "[!] m.obj: OBJ: line 4: vertex index 0 out of range (3 read so far)"},
        {"f 1 2 3\n" + tri, "", "[!] m.obj: OBJ: line 1: vertex index 1 out of range (0 read so far)"},
        {tri + "vt 0 0\nf 1/1 2/2 3/1\n", "",
         "[!] m.obj: OBJ: line 5: texture coordinate index 2 out of range (1 read so far)"},
        {"v 0 0 0\nv 1 0 O\n", "", "[!] m.obj: OBJ: line 2: 'O' is not a number (vertex)"},
        {"v 0 0 0\r\nv 1 nan 0\r\n", "", "[!] m.obj: OBJ: line 2: 'nan' is not a number (vertex)"},
        {"v 1e999 0 0\n", "", "[!] m.obj: OBJ: line 1: '1e999' is not a number (vertex)"},
        {"v 0 0\n", "", "[!] m.obj: OBJ: line 1: vertex needs 3 numbers"},
        {tri + "vt 0.5 x\n", "", "[!] m.obj: OBJ: line 4: 'x' is not a number (texture coordinate)"},
        {tri + "f 1 2.5 3\n", "", "[!] m.obj: OBJ: line 4: '2.5' is not a number (vertex index)"},
        {tri + "f 1 2\n", "", "[!] m.obj: OBJ: line 4: a face needs 3 corners, this one has 2"},
        {tri + "l 1\n", "", "[!] m.obj: OBJ: line 4: a line needs 2 points, this one has 1"},
        {tri + "s smooth\nf 1 2 3\n", "", "[!] m.obj: OBJ: line 4: 'smooth' is not a number (smoothing group)"},
        {"mtllib m.mtl\n" + tri + "f 1 2 3\n", "newmtl a\nKd 1 0,5 0\n",
         "[!] m.mtl: MTL: line 2: '0,5' is not a number (Kd)"},
        {"mtllib m.mtl\n" + tri + "f 1 2 3\n", "Kd 1 1 1\n", "[!] m.mtl: MTL: line 1: Kd before any newmtl"},
    };
    for (const Case &k : cases) {
        TempDir dir;
        write_text(dir.file("m.obj"), k.obj);
        if (!k.mtl.empty()) write_text(dir.file("m.mtl"), k.mtl);
        const std::vector<std::string> before = folder_listing(dir.path());
        const ProgramResult r = run_program(program_path("obj2kob"), {"m.obj", "out.kob"}, dir.path());
        EXPECT_EQ(r.status, 1) << k.obj;
        EXPECT_EQ(r.err, k.message + "\n") << k.obj;
        EXPECT_EQ(folder_listing(dir.path()), before) << k.obj;
    }
}

TEST(Obj2kob, CommandLine) {
    TempDir dir;
    write_text(dir.file("m.obj"), "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string err_start;
    };
    const std::vector<Case> cases = {
        {{"m.obj"}, 1, "obj2kob: a model and an output are needed\nUsage: obj2kob"},
        {{"m.obj", "a.kob", "b.kob"}, 1, "obj2kob: one model and one output only\n"},
        {{"--scale", "0", "m.obj", "out.kob"}, 1, "obj2kob: --scale takes a number other than 0"},
        {{"--scale", "two", "m.obj", "out.kob"}, 1, "obj2kob: --scale takes a number other than 0"},
        {{"--object"}, 1, "obj2kob: --object takes a name"},
        {{"-x", "m.obj", "out.kob"}, 1, "obj2kob: unknown option -x"},
        {{"gone.obj", "out.kob"}, 1, "[!] gone.obj: cannot be opened: No such file or directory\n"},
    };
    for (const Case &k : cases) {
        const ProgramResult r = run_program(program_path("obj2kob"), k.args, dir.path());
        EXPECT_EQ(r.status, k.status) << k.args[0];
        EXPECT_EQ(r.err.substr(0, k.err_start.size()), k.err_start) << k.args[0];
        EXPECT_FALSE(file_exists(dir.file("out.kob")));
    }
}

// A model whose arrays outgrow the memory there is fails its read on the line
// that asked for more, with or without an object chosen, instead of ending
// the program.
TEST(ObjRead, OutOfMemoryFailsTheRead) {
    std::string text;
    for (int i = 0; i < 3000; ++i) text += "v " + std::to_string(i) + " 0 0\n";
    text += "o a\n";
    for (int i = 1; i + 2 <= 3000; ++i)
        text += "f " + std::to_string(i) + " " + std::to_string(i + 1) + " " + std::to_string(i + 2) + "\n";
    for (const char *object : {static_cast<const char *>(nullptr), "a"}) {
        const ByteView view(reinterpret_cast<const uint8_t *>(text.data()), text.size());
        memory_set_block_limit(16 * 1024);  // room for ~1300 vertices, ~370 surfaces
        ObjModel model;
        const bool read = obj_read(view, object, model);
        memory_set_block_limit(0);
        EXPECT_FALSE(read);
        EXPECT_NE(model.error.find(": out of memory"), std::string::npos) << model.error;
        EXPECT_EQ(model.error.rfind("line ", 0), 0u) << model.error;
    }
}

// Every prefix of a model either reads or fails naming a line within it, and
// what reads indexes only what was read.
TEST(ObjRead, EveryCutReadsOrFailsCleanly) {
    for (const std::string &text : {kCube, kCubeMtl}) {
        for (std::size_t cut = 0; cut <= text.size(); ++cut) {
            const ByteView view(reinterpret_cast<const uint8_t *>(text.data()), cut);
            const int64_t lines = 1 + static_cast<int64_t>(std::count(text.begin(), text.begin() + static_cast<long>(cut), '\n'));
            if (&text == &kCubeMtl) {
                std::vector<MtlMaterial> materials;
                std::string error;
                if (!mtl_read(view, materials, error)) ADD_FAILURE() << "mtl cut at " << cut << ": " << error;
                continue;
            }
            ObjModel model;
            if (!obj_read(view, nullptr, model)) {
                const int64_t line = std::stoll(model.error.substr(5));
                EXPECT_LE(line, lines) << cut << ": " << model.error;
                continue;
            }
            for (const KobSurface &s : model.surfaces)
                for (int32_t v : s.vertex) EXPECT_LT(v, static_cast<int32_t>(model.positions.size())) << cut;
        }
    }
}

TEST(ObjRead, Regressions) {
    const int replayed = replay_regressions("regress/obj", [](const std::string &path) {
        const Bytes bytes = read_file(path);
        ObjModel model;
        const bool ok = obj_read(ByteView(bytes.data(), bytes.size()), nullptr, model);
        std::vector<MtlMaterial> materials;
        std::string error;
        (void)mtl_read(ByteView(bytes.data(), bytes.size()), materials, error);
        return ok;
    });
    EXPECT_GT(replayed, 0);
}

}  // namespace
