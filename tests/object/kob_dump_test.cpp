/*
 * Pins down, character for character, the text that kob_dump prints to stdout and the assembler
 * source that kob_save_asm writes. The dump tests go through one helper that captures stdout, and
 * they build their expected output from shared head and vertex strings. The assembler tests make a
 * temporary directory first and then save and read back by relative name, either directly or
 * through kob_save_as, whose last argument picks the output form. Failures are checked by the
 * return value together with the global kob_error state.
 */
#include "object/kob_dump.h"

#include <gtest/gtest.h>

#include "object/kob_file.h"
#include "support/kob_fixture.h"
#include "support/test_support.h"

namespace {

std::string dump(const KobObject *o, int with_vertices, int with_surfaces) {
    return capture_stdout([&] { kob_dump(o, with_vertices, with_surfaces); });
}

// The \b bytes are part of the captured text. Each flag word ends in a comma, and the closing
// backspace, space, backspace wipes the last one on a terminal; with no flag words, as for
// 'Paint', it wipes the space after the colour instead.
const char *const dump_head =
    "-\376- Dumping KOB, version 125 -\376-\n"
    "  Name....:sample\n"
    "  Vertexes:4\n"
    "  Surfaces:6\n"
    "  Material:2\n"
    "  Textures:1\n"
    "  Materiallist:\n"
    "    m  0: 'Wood' (200,100,50) Flat,Gourade,Texture[0],Envmap[0],\b \b\n"
    "    m  1: 'Paint' (0,0,255) \b \b\n"
    "  Texturelist:\n"
    "    t  0: 'wood.kim'\n";

// Each coordinate is padded to six characters, so -2.250 fills its field and follows the comma
// without a space.
const char *const dump_vertices =
    "  Vertexlist:\n"
    "    p  0:  0.000, 0.000, 0.000\n"
    "    p  1:  1.000, 0.000, 0.000\n"
    "    p  2:  0.000, 1.000, 0.000\n"
    "    p  3:  0.500,-2.250, 3.000\n";

// Material 0 gets the four flags that print a word, while material 1 gets only KOB_DOUBLESIDED,
// which prints none.
KobPtr dump_sample() {
    KobPtr o = kob_sample();
    o->materials[0].flags = KOB_FLAT | KOB_GOURAUD | KOB_TEXTURE | KOB_ENVMAP;
    o->materials[1].flags = KOB_DOUBLESIDED;
    return o;
}

}  // namespace

TEST(KobDump, ThreeLevels) {
    KobPtr o = dump_sample();
    EXPECT_EQ(dump(o.get(), 0, 0), dump_head);
    EXPECT_EQ(dump(o.get(), 1, 0), std::string(dump_head) + dump_vertices);
    // The flags choose the line's form: 1 lists one vertex, 2 lists two, and the rest, even 0 and
    // 8, list three with texture coordinates.
    EXPECT_EQ(dump(o.get(), 1, 1),
              std::string(dump_head) + dump_vertices +
                  "  Surfacelist:\n"
                  "    s  0: m:0, f:4 - (0,1,2) tex: (0.000000,0.000000),(255.000000,0.000000),(0.000000,127.500000)\n"
                  "    s  1: m:1, f:4 - (1,3,2) tex: (0.000000,0.000000),(0.000000,0.000000),(0.000000,0.000000)\n"
                  "    s  2:  f: 1 - (3)\n"
                  "    s  3:  f: 2 - (0,3)\n"
                  "    s  4: m:1, f:0 - (0,0,0) tex: (0.000000,0.000000),(0.000000,0.000000),(0.000000,0.000000)\n"
                  "    s  5: m:0, f:8 - (0,0,0) tex: (0.000000,0.000000),(0.000000,0.000000),(0.000000,0.000000)\n");
}

// Any count other than 0 prints its list's title, even a negative one that a
// file gave (such a list has no entries).
TEST(KobDump, NegativeCountsPrintTitlesOnly) {
    KobPtr o(kob_new());
    o->nummaterial = -1;
    o->numtexture = -2;
    o->numvertex = -3;
    o->numsurface = -4;
    // The blank after "Name....:" is the name itself, since kob_new names an object with a single
    // space.
    EXPECT_EQ(dump(o.get(), 1, 1),
              "-\376- Dumping KOB, version 125 -\376-\n  Name....: \n  Vertexes:-3\n  Surfaces:-4\n"
              "  Material:-1\n  Textures:-2\n  Materiallist:\n  Texturelist:\n  Vertexlist:\n  Surfacelist:\n");
    // The two switches drop the vertex and surface titles even though those counts are not 0; the
    // material and texture titles do not depend on them.
    EXPECT_EQ(dump(o.get(), 0, 0),
              "-\376- Dumping KOB, version 125 -\376-\n  Name....: \n  Vertexes:-3\n  Surfaces:-4\n"
              "  Material:-1\n  Textures:-2\n  Materiallist:\n  Texturelist:\n");
}

TEST(KobDump, EmptyObjectPrintsCountsOnly) {
    KobPtr o(kob_new());
    EXPECT_EQ(dump(o.get(), 1, 1),
              "-\376- Dumping KOB, version 125 -\376-\n  Name....: \n  Vertexes:0\n  Surfaces:0\n"
              "  Material:0\n  Textures:0\n");
}

TEST(KobAsm, SampleSource) {
    TempDir dir(true);
    KobPtr o = kob_sample();
    // The name passed here is both the file name and the prefix of the labels inside it, such as
    // obj_ov and objm0.
    ASSERT_EQ(kob_save_as("obj", o.get(), 1), 1);
    EXPECT_EQ(read_text("obj"),
              ";-------++-- Generated file --++------------\n"
              "obj        dd        2         ; nummaterial\n"
              "          dd        4          ; numvertex\n"
              "          dd        6          ; numsurface\n"
              "          dd        1          ; numtexture\n"
              "          dd        ofs obj_sp    ; Surface pointer\n"
              "          dd        ofs obj_ov    ; Orgvertex\n"
              "          dd        ofs obj_on    ; Orgnormal\n"
              "          dd        ofs obj_rv    ; Rotvertex\n"
              "          dd        ofs obj_rn    ; Rotnormal\n"
              "          dd        ofs obj_pv    ; Projected vertex\n"
              "          dd        ofs objm0,ofs objm1         ; Material list\n"
              "          dd        ofs objt0         ; texture list\n"
              ";---------------++-- Orgvertex --++-----------------\n"
              "obj_ov    float 0.000000,0.000000,0.000000\n"
              "    float 1.000000,0.000000,0.000000\n"
              "    float 0.000000,1.000000,0.000000\n"
              "    float 0.500000,-2.250000,3.000000\n");
}

TEST(KobAsm, EmptyListsStayWellFormed) {
    TempDir dir(true);
    KobPtr o(kob_new());
    ASSERT_EQ(kob_save_asm("e", o.get()), 1);
    const std::string text = read_text("e");
    // An empty list must still give dd an operand, so a 0 stands where the labels would be. The
    // leading newline ties the match to the start of a line.
    EXPECT_NE(text.find("\n          dd        0         ; Material list\n"
                        "          dd        0         ; texture list\n"),
              std::string::npos)
        << text;
}

TEST(KobAsm, SaveAsChoosesTheForm) {
    TempDir dir(true);
    KobPtr o(kob_new());
    // Cleared first because earlier tests may have left an error; the check below then shows that
    // an unknown form returns 0 without setting one.
    kob_error = 0;
    EXPECT_EQ(kob_save_as("x", o.get(), 2), 0);
    EXPECT_FALSE(file_exists("x"));
    EXPECT_EQ(kob_error, 0);
    capture_stdout([&] { EXPECT_EQ(kob_save_as("k", o.get(), 0), 1); });
    // An object with no records is just the header: 4 bytes of magic, 2 of version, 32 of name, 4
    // reserved and four 4-byte counts make 58.
    EXPECT_EQ(read_file("k").size(), 58u);
    EXPECT_EQ(kob_save_asm("/nonexistent/a.asm", o.get()), 0);
    EXPECT_STREQ(kob_error_text(), "[KOB] [SAVE] Unable to open file: /nonexistent/a.asm.");
}

// A write that fails on the way (a full disk) is no success, whether stdio
// hands a block to the file on the way or only when the file is closed.
TEST(KobAsm, FailedWritesAreReported) {
    // On Linux this device opens normally but refuses written data with a "no space" error, so the
    // failure comes after the open has succeeded.
    if (!is_character_device("/dev/full")) GTEST_SKIP() << "no /dev/full device";
    KobPtr small(kob_new());
    KobPtr large = kob_make(0, 0, 0, 20000);  // 20 000 vertex lines, 0.6 MB of text
    for (KobObject *o : {small.get(), large.get()}) {
        EXPECT_EQ(kob_save_asm("/dev/full", o), 0);
        EXPECT_EQ(kob_error, 5);
        EXPECT_STREQ(kob_error_text(), "[KOB] [SAVE] Unable to write file: /dev/full.");
    }
}
