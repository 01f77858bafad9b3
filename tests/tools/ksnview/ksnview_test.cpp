// The program as a user runs it: options, statuses, the files it writes.
#include <gif_lib.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/scene_fixture.h"
#include "support/test_support.h"

namespace {

// Runs the built program as a child process with cwd as its working folder and hands back its exit
// status and both output streams. Relative paths in args resolve against cwd, so a test that cares
// where files land passes its own folder.
ProgramResult ksnview(const std::vector<std::string> &args, const std::string &cwd = ".") {
    return run_program(program_path("ksnview"), args, cwd);
}

// A turning box over frames 0 to 10 at 20 frames per second.
void write_scene(const TempDir &dir) {
    // ASSERT_TRUE returns from the enclosing function without a value, so this helper has to stay
    // void for as long as it uses it.
    ASSERT_TRUE(fixture_save_kob(dir.file("box.kob"), fixture_box(1.0f, 0x3050D0, KOB_FLAT)));
    // Other tests lean on these numbers: keys at 0 and 10 make a default range of 11 frames, since
    // both ends are played, and FPS 20 becomes a GIF delay of 5. The second key's angles make the
    // picture change.
    write_text(dir.file("scene.ksn"),
               "__KSN__\nAMBIENT 128 128 128\nFPS 20\n"
               "OBJECT { TYPE kob FILE box.kob ANIM { INFOCH 6 KEY 0 0 0 8 0 0 0 0 0 0 "
               "KEY 10 0 0 8 2000 3000 0 0 0 0 } }\n");
}

TEST(Ksnview, CommandLine) {
    TempDir dir;
    write_scene(dir);
    // This file exists but holds no mesh, which is a different case from gone.kob below: an
    // unreadable mesh refuses the whole scene with status 2, while an absent one only drops its
    // object and the run ends with 0.
    write_file(dir.file("broken.kob"), Bytes(40, 0x5A));
    write_text(dir.file("broken.ksn"), "__KSN__ OBJECT { TYPE kob FILE broken.kob }\n");
    // The bad number stands on the third line of the text, which the expected message names, so
    // adding or joining lines here changes that row too.
    write_text(dir.file("number.ksn"), "__KSN__\nFPS 20\nZCLIP 1 far\n");
    write_text(dir.file("early.ksn"), "__KSN__ OBJECT { TYPE kob FILE box.kob ANIM { INFOCH 6 KEY 0 1");
    // gone.kob is never written; the second object loads, so the scene still has something to
    // play.
    write_text(dir.file("gone.ksn"), "__KSN__ OBJECT { TYPE kob FILE gone.kob } OBJECT { TYPE kob FILE box.kob }\n");
    // Keys at 3 and 6 (and a camera key at 4.5): the default range is 3 to 6.
    write_text(dir.file("late.ksn"),
               "__KSN__\nAMBIENT 128 128 128\n"
               "OBJECT { TYPE kob FILE box.kob ANIM { INFOCH 3 KEY 6 0 0 8 0 0 0 KEY 3 0 0 9 0 0 0 } }\n"
               "CAMERA { ANIM { INFOCH 3 KEY 4.5 0 0 0 0 0 0 } }\n");
    const std::string scene = dir.file("scene.ksn");
    // One run of the program. Both texts are looked for as substrings, so a row pins only the part
    // of the output it names.
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string in_out;  // expected in standard output
        std::string in_err;  // expected in standard error
    };
    // Status 1 goes with a command line that is refused, 2 with a scene that cannot be read or a
    // picture that cannot be written. Frame ranges include both ends: 0:3 gives 4 frames, and
    // late.ksn, with keys at 3 and 6, also gives 4.
    const Case cases[] = {
        {{"--help"}, 0, "Usage: ksnview [options] scene.ksn\n", ""},
        {{scene, "--bogus", "--help"}, 0, "Usage: ksnview", ""},
        {{"--version"}, 0, "ksnview (Kestrin tool chain) 1.0.0\n", ""},
        // An unknown option is named the way every program names it.
        {{"--bogus", scene}, 1, "", "ksnview: unknown option --bogus\nUsage: ksnview"},
        {{}, 1, "", "no scene given"},
        {{scene, scene}, 1, "", "one scene only"},
        {{"--png", "f%d.png", scene}, 1, "", "--png and --gif need --headless"},
        {{"--headless", "--png", "f.png", scene}, 1, "", "needs one %d"},
        {{"--headless", "--frames", "5:2", scene}, 1, "", "bad frame range '5:2'"},
        {{"--headless", "--size", "0x10", scene}, 1, "", "bad size '0x10'"},
        {{"--headless", "--depth", "24", scene}, 1, "", "bad depth '24'"},
        {{"--headless", "--fps"}, 1, "", "option --fps needs a value"},
        {{"--headless", dir.file("none.ksn")}, 2, "", "none.ksn"},
        {{"--headless", dir.file("broken.ksn")}, 2, "", "[KSN]"},
        // A malformed number or an early end once ended the run from inside
        // the tokenizer with status 255; it is now a scene not read.
        {{"--headless", dir.file("number.ksn")}, 2, "", "number.ksn: [KSN] [PARSE] Line 3: Malformed float.\n"},
        {{"--headless", dir.file("early.ksn")}, 2, "", "early.ksn: [KSN] [PARSE] Line 1: Unexpected end of file.\n"},
        {{"--headless", "--frames", "0:1", dir.file("gone.ksn")}, 0, "2 frames",
         "[!] Unable to open object file " + dir.file("gone.kob") +
             ": No such file or directory; the object is left out\n"},
        {{"--headless", "--png", dir.file("no/such/f%d.png"), scene}, 2, "", "Unable to write"},
        {{"--headless", "--gif", dir.file("no/such/s.gif"), scene}, 2, "", "Unable to write"},
        {{"--headless", "--frames", "0:3", scene}, 0, "4 frames of 320x240 at depth 8", ""},
        {{"--headless", scene}, 0, "11 frames of", ""},
        {{"--headless", dir.file("late.ksn")}, 0, "4 frames of", ""},
    };
    for (const Case &c : cases) {
        const ProgramResult r = ksnview(c.args);
        // The label shows the first and last argument; the row without arguments is handled apart
        // because indexing an empty vector is undefined.
        const std::string what = c.args.empty() ? "(none)" : c.args[0] + " " + c.args.back();
        EXPECT_EQ(r.status, c.status) << what << "\n" << r.out << r.err;
        EXPECT_NE(r.out.find(c.in_out), std::string::npos) << what << "\n" << r.out;
        EXPECT_NE(r.err.find(c.in_err), std::string::npos) << what << "\n" << r.err;
    }
}

// A scene with no light and no ambient light is lit from the camera, which
// standard error says once for the run, not once a frame.
TEST(Ksnview, UnlitSceneSaysOnceThatALightStandsAtTheCamera) {
    TempDir dir;
    ASSERT_TRUE(fixture_save_kob(dir.file("box.kob"), fixture_box(1.0f, 0x3050D0, KOB_FLAT)));
    // Keys at 0 and 4 make the run several frames long; with a single frame, a notice given per
    // frame would look the same as one given per run.
    write_text(dir.file("dark.ksn"), "__KSN__\nAMBIENT 0 0 0\nOBJECT { TYPE kob FILE box.kob ANIM { INFOCH 3 "
                                     "KEY 0 0 0 8 0 0 0 KEY 4 0 0 9 0 0 0 } }\n");
    const std::string notice = "ksnview: the scene has no light and no ambient light";
    for (const bool off : {false, true}) {
        std::vector<std::string> args = {"--headless", dir.file("dark.ksn")};
        if (off) args.insert(args.begin(), "--no-default-light");
        const ProgramResult r = ksnview(args);
        EXPECT_EQ(r.status, 0) << r.err;
        const size_t at = r.err.find(notice);
        // One comparison serves both runs: the notice must be found with the default light and
        // must be absent with --no-default-light.
        EXPECT_EQ(at != std::string::npos, !off) << r.err;
        if (at != std::string::npos) {
            // Searching again from one past the first match finds a second copy if there is one.
            EXPECT_EQ(r.err.find(notice, at + 1), std::string::npos) << r.err;
        }
    }
}

// Scene folder found from anywhere; one PNG per frame by the pattern's number.
TEST(Ksnview, PngFramesFromAnotherFolder) {
    TempDir dir;
    write_scene(dir);
    // The program runs in this second folder, so the relative PNG pattern lands here while box.kob
    // has to be found beside the scene in the first.
    TempDir out;
    const ProgramResult r = ksnview(
        {"--headless", "--frames", "2:4", "--size", "40x30", "--png", "f%02d.png", dir.file("scene.ksn")}, out.path());
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char *name : {"f02.png", "f03.png", "f04.png"}) EXPECT_TRUE(file_exists(out.file(name))) << name;
    // Frames 1 and 5 border the range 2:4, so these two checks catch a range that is one too wide
    // at either end.
    EXPECT_FALSE(file_exists(out.file("f01.png")));
    EXPECT_FALSE(file_exists(out.file("f05.png")));
}

TEST(Ksnview, GifHasEveryFrameOverThePalette) {
    TempDir dir;
    write_scene(dir);
    for (const char *depth : {"8", "16"}) {
        const std::string gif = dir.file(std::string("s") + depth + ".gif");
        const ProgramResult r =
            ksnview({"--headless", "--depth", depth, "--size", "64x48", "--gif", gif, dir.file("scene.ksn")});
        ASSERT_EQ(r.status, 0) << r.err;
        int error = 0;
        GifFileType *g = DGifOpenFileName(gif.c_str(), &error);
        ASSERT_NE(g, nullptr);
        // DGifSlurp reads the whole file into SavedImages; the image count, the pixels and the
        // extension blocks checked below are there only after it.
        ASSERT_EQ(DGifSlurp(g), GIF_OK);
        EXPECT_EQ(g->ImageCount, 11) << "frames 0 to the last key, 10";
        EXPECT_EQ(g->SWidth, 64);
        EXPECT_EQ(g->SHeight, 48);
        ASSERT_NE(g->SColorMap, nullptr);
        EXPECT_LE(g->SColorMap->ColorCount, 256);
        GraphicsControlBlock control{};
        // GIF delays count hundredths of a second, so 20 frames per second give 100 / 20 = 5.
        // Image 3 stands in for the rest.
        ASSERT_EQ(DGifSavedExtensionToGCB(g, 3, &control), GIF_OK);
        EXPECT_EQ(control.DelayTime, 5) << "100 / 20 frames per second";
        // Set once some later image differs from image 0. Each raster is 64 * 48 = 3072 palette
        // indices of one byte, so these figures must follow the --size given above.
        bool moves = false;
        for (int i = 1; i < g->ImageCount; ++i)
            moves =
                moves || std::vector<uint8_t>(g->SavedImages[i].RasterBits, g->SavedImages[i].RasterBits + 64 * 48) !=
                             std::vector<uint8_t>(g->SavedImages[0].RasterBits, g->SavedImages[0].RasterBits + 64 * 48);
        EXPECT_TRUE(moves) << "the box turns";
        // Closing frees the slurped images and the colour map, so it comes after their last use.
        DGifCloseFile(g, &error);
    }
}

}  // namespace
