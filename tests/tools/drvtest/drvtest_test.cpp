#include "drvtest.h"

#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/memory.h"
#include "png_reader.h"
#include "render/display_headless.h"
#include "support/test_support.h"

namespace {

const std::string kModes = "Found 2 modes\nAvailable modes:\n640x480\n320x240\n";

TEST(DrvtestKeys, LightStaysInRangeAndBothCasesTurnTheCube) {
    struct Case {
        float light;
        int32_t ay;
        int32_t ch;
        float light_after;
        int32_t ay_after;
        int quit;
    };
    const Case cases[] = {
        {32, 0, '+', 33, 0, 0},  {63, 0, '+', 63, 0, 0},      {0, 0, '-', 0, 0, 0},       {0.5f, 0, '-', -0.5f, 0, 0},
        {10, 0, 'q', 10, 32, 0}, {10, 16370, 'Q', 10, 18, 0}, {10, 0, 'e', 10, 16352, 0}, {10, 40, 'E', 10, 8, 0},
        {10, 0, 27, 10, 0, 1},   {10, 0, 'A', 10, 0, 0},      {10, 0, 0, 10, 0, 0},
    };
    for (const Case &c : cases) {
        DrvtestState s{cube_start(), c.light, 0};
        s.cube.ay = c.ay;
        drvtest_key(s, c.ch);
        EXPECT_EQ(s.light_level, c.light_after) << c.ch;
        EXPECT_EQ(s.cube.ay, c.ay_after) << c.ch;
        EXPECT_EQ(s.quit, c.quit) << c.ch;
    }
}

TEST(Cube, ProjectionMirrorsThroughTheCentre) {
    CubePoint p{80, -80, 80};
    cube_project_point(p, 0, 0, 1000, 400);
    EXPECT_FLOAT_EQ(p.z, 1080);
    EXPECT_FLOAT_EQ(p.x, 80 * (400.0f / (400 - 1080)));
    EXPECT_LT(p.x, 0);
    EXPECT_GT(p.y, 0);
    const CubePoint corners[3] = {{0, 0, 0}, {10, 0, 0}, {0, 10, 0}};
    EXPECT_TRUE(cube_face_visible(corners, {0, 1, 2, 0}));
    EXPECT_FALSE(cube_face_visible(corners, {0, 2, 1, 0}));
    EXPECT_FALSE(cube_face_visible(corners, {0, 1, 1, 0})) << "a zero cross product culls";
}

// The run function on a layer of the test's choosing: the program's own path,
// without options, with the memory that close leaves (modes, palette) handed
// back by screen_reset.
class RunTest : public ::testing::Test {
protected:
    void SetUp() override {
        (void)angle_sine_table();  // lives for the process
        blocks_at_start = memory_blocks();
        headless_reset();
    }
    void TearDown() override {
        screen_reset();
        headless_reset();
        EXPECT_EQ(memory_blocks(), blocks_at_start);
    }
    int run(std::vector<std::string> args, std::string &out) {
        args.insert(args.begin(), "drvtest");
        std::vector<char *> argv;
        for (std::string &a : args) argv.push_back(a.data());
        int status = -1;
        out = capture_stdout(
            [&] { status = drvtest_main(static_cast<int>(argv.size()), argv.data(), &display_headless); });
        return status;
    }
    int32_t blocks_at_start = 0;
};

TEST_F(RunTest, EscapeEndsTheLoopWithStatusZero) {
    headless_push_key('Q');
    headless_push_key(27);
    headless_push_key('E');  // handled too, before the quit flag is looked at
    TempDir dir;
    std::string out;
    EXPECT_EQ(run({"--png", dir.file("shot.png")}, out), 0);
    EXPECT_EQ(out, kModes);
    const Picture p = read_png(dir.file("shot.png"));
    ASSERT_EQ(p.width, 320);
    EXPECT_EQ(p.rgb, std::vector<uint8_t>(320 * 240 * 3, 0)) << "one frame: the copy found the buffer black";
}

TEST_F(RunTest, NoUsableModeFailsTheSetUp) {
    headless_set_modes(nullptr, 0);
    std::string out;
    EXPECT_EQ(run({}, out), 1);
    EXPECT_EQ(out, "Found 0 modes\nDriver setup failed(Unknown error)\n");
}

TEST_F(RunTest, NoDisplayFailsTheSetUp) {
    std::vector<std::string> args = {"drvtest"};
    std::vector<char *> argv = {args[0].data()};
    int status = -1;
    const std::string out = capture_stdout([&] { status = drvtest_main(1, argv.data(), nullptr); });
    EXPECT_EQ(status, 1);
    EXPECT_EQ(out, "Driver setup failed(Unable to open the display)\n");
}

// The built program, headless.
ProgramResult drvtest(const std::vector<std::string> &args) { return run_program(program_path("drvtest"), args); }

Picture headless_frames(const TempDir &dir, const std::string &frames, const std::string &keys = "") {
    std::vector<std::string> args = {"--headless", "--frames", frames, "--png", dir.file("f.png")};
    if (!keys.empty()) args.insert(args.end(), {"--keys", keys});
    const ProgramResult r = drvtest(args);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out, kModes);
    return read_png(dir.file("f.png"));
}

// The golden holds the picture's hash and two of its rows, run-length coded.
// It is the cube of frame 60 alone: every frame starts from a cleared buffer.
// (Before the clear it was the union of all outlines since the start, each
// pixel in the first face colour that reached it, which no frame ever shows.)
std::string describe(const Picture &p) {
    std::ostringstream s;
    char hex[32];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(fnv1a(p.rgb)));
    s << "fnv1a64 " << hex << "\n";
    for (int y : {30, 100}) {
        s << "row " << y << ":";
        for (int x = 0; x < p.width;) {
            const uint8_t *c = &p.rgb[(y * p.width + x) * 3];
            int n = 0;
            while (x + n < p.width && std::equal(c, c + 3, &p.rgb[(y * p.width + x + n) * 3])) ++n;
            std::snprintf(hex, sizeof hex, " %dx%02x%02x%02x", n, c[0], c[1], c[2]);
            s << hex;
            x += n;
        }
        s << "\n";
    }
    return s.str();
}

TEST(DrvtestHeadless, FirstFrameIsBlack) {
    TempDir dir;
    const Picture p = headless_frames(dir, "1");
    EXPECT_EQ(p.rgb, std::vector<uint8_t>(320 * 240 * 3, 0));
}

TEST(DrvtestHeadless, SixtyFramesMatchTheGolden) {
    TempDir dir;
    const Picture p = headless_frames(dir, "60");
    ASSERT_EQ(p.width, 320);
    ASSERT_EQ(p.height, 240);
    EXPECT_EQ(describe(p), read_text(std::string(KESTRIN_TEST_DATA) + "/golden/drvtest_frame60.txt"));
    // Only the 160 x 120 buffer's corner is ever written, in face colours.
    for (int y = 0; y < 240; ++y)
        for (int x = 0; x < 320; ++x) {
            const uint8_t *c = &p.rgb[(y * 320 + x) * 3];
            if (x >= 160 || y >= 120) {
                ASSERT_EQ(c[0] | c[1] | c[2], 0) << x << "," << y;
            }
        }
}

// A cube turns at most three faces toward the viewer; a picture that keeps
// earlier frames shows more of its six colours.
TEST(DrvtestHeadless, EachFrameShowsOnlyItsOwnCube) {
    TempDir dir;
    for (const char *frames : {"7", "23", "41"}) {
        const Picture p = headless_frames(dir, frames);
        std::set<uint32_t> colours;
        for (size_t i = 0; i + 2 < p.rgb.size(); i += 3)
            colours.insert(p.rgb[i] | p.rgb[i + 1] << 8 | p.rgb[i + 2] << 16);
        colours.erase(0);
        EXPECT_GE(colours.size(), 1u) << frames;
        EXPECT_LE(colours.size(), 3u) << frames;
    }
}

TEST(DrvtestHeadless, EscapeEndsTheRunEarly) {
    TempDir dir;
    const Picture early = headless_frames(dir, "500", "3:esc");
    EXPECT_EQ(early.rgb, headless_frames(dir, "3").rgb);
}

TEST(DrvtestHeadless, RotationKeysTurnTheCube) {
    TempDir dir;
    const Picture plain = headless_frames(dir, "8");
    EXPECT_NE(headless_frames(dir, "8", "4:q").rgb, plain.rgb);
    EXPECT_NE(headless_frames(dir, "8", "4:E").rgb, plain.rgb);
    EXPECT_EQ(headless_frames(dir, "8", "4:Q,4:e").rgb, plain.rgb) << "q and e undo each other";
    EXPECT_EQ(headless_frames(dir, "8", "2:+,3:-,3:1,5:x").rgb, plain.rgb) << "the flat filler ignores the light";
}

TEST(DrvtestHeadless, BadOptionsPrintTheUsage) {
    const std::vector<std::vector<std::string>> cases = {
        {"--frames", "5"},
        {"--headless"},
        {"--keys", "1:q"},
        {"--headless", "--frames", "x"},
        {"--headless", "--frames", "-3"},
        {"--headless", "--frames", "5", "--keys", "0:q"},
        {"--headless", "--frames", "5", "--keys", "1:?"},
        {"--headless", "--frames", "5", "--keys", "1q"},
        {"--headless", "--frames", "5", "--keys", "1:q,"},
        {"--headless", "--frames", "5", "--png"},
        {"--foo"},
        {"--headless", "--frames", "5", "-x"},
    };
    for (const auto &args : cases) {
        const ProgramResult r = drvtest(args);
        EXPECT_EQ(r.status, 1) << args[0];
        EXPECT_EQ(r.out.rfind("Usage: drvtest [--png FILE]\n", 0), 0u) << r.out;
        // Only an option the program does not know is named.
        const std::string &last = args.back();
        const bool unknown = last == "--foo" || last == "-x";
        EXPECT_EQ(r.err, unknown ? "drvtest: unknown option " + last + "\n" : "") << last;
    }
}

// Once "[!] Error: Unable to write FILE" with status 1: the line now gives the
// system's reason and the status is 2, as for every program's failed output
// (their cases: tests/programs).
// A failed write once removed whatever the path named, /dev/full among them.
TEST(DrvtestHeadless, UnwritablePictureIsAnError) {
    const ProgramResult r = drvtest({"--headless", "--frames", "2", "--png", "/nonexistent/dir/f.png"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, kModes + "[!] Unable to write /nonexistent/dir/f.png: No such file or directory\n");
    if (!is_character_device("/dev/full")) GTEST_SKIP() << "no /dev/full device";
    const ProgramResult full = drvtest({"--headless", "--frames", "2", "--png", "/dev/full"});
    EXPECT_EQ(full.status, 2);
    EXPECT_EQ(full.out, kModes + "[!] Unable to write /dev/full: No space left on device\n");
    EXPECT_TRUE(is_character_device("/dev/full"));
}

}  // namespace
