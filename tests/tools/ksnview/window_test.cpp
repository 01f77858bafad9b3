// ksnview on the SDL2 window layer, for real (support/x_session.h): the scene
// plays in the "Kestrin" window; space pauses it, Home goes to the first
// frame, left and right step one frame while paused, Escape ends the program
// with status 0.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

#include "support/scene_fixture.h"
#include "support/test_support.h"
#include "support/x_session.h"

namespace {

// Pixels of the box's colour (208, 80, 48) on the screen, with room for the
// 5-6-5 pixels and the scaling of the display path.
int box_pixels(const Picture &p) {
    int count = 0;
    for (size_t i = 0; i + 2 < p.rgb.size(); i += 3)
        count += std::abs(p.rgb[i] - 208) <= 8 && std::abs(p.rgb[i + 1] - 80) <= 8 && std::abs(p.rgb[i + 2] - 48) <= 8;
    return count;
}

// The program answers a key when it next polls its events, which on a busy
// machine may be long after xdotool returns; so after each key the screen is
// watched until it shows what the key should bring, within step_limit,
// rather than taken once after a fixed wait.

TEST(KsnviewWindow, PlaysPausesStepsAndEndsOnEscape) {
    if (!x_tools_installed())
        GTEST_SKIP() << "Xvfb, xdotool or xwd is not installed (scripts/install-deps.sh installs them); "
                        "the window is not tested";
    TempDir dir;
    ASSERT_TRUE(fixture_save_kob(dir.file("box.kob"), fixture_box(1.0f, 0x3050D0, KOB_FLAT)));
    write_text(dir.file("scene.ksn"),
               "__KSN__\nAMBIENT 128 128 128\nFPS 10\n"
               "OBJECT { TYPE kob FILE box.kob ANIM { INFOCH 6 KEY 0 0 0 6 0 0 0 0 0 0 "
               "KEY 40 0 0 6 3000 4000 0 0 0 0 } }\n");
    Xvfb x(dir);
    ASSERT_TRUE(x.answers()) << "Xvfb did not start or does not answer: " << read_text(dir.file("xvfb.err"));
    const pid_t ksnview = spawn({program_path("ksnview"), dir.file("scene.ksn")}, display_env(x.display(), "x11"),
                                dir.file("out"), dir.file("err"));
    const std::string window = x.find_window("Kestrin", ksnview);
    if (window.empty()) stop(ksnview);
    ASSERT_FALSE(window.empty()) << "no window; ksnview said: " << read_text(dir.file("out"))
                                 << read_text(dir.file("err"));
    EXPECT_GE(box_pixels(x.screen_until([](const Picture &p) { return box_pixels(p) >= 200; })), 200)
        << "the box is not on the screen";

    EXPECT_TRUE(x.press(window, {"space"}));
    const Picture paused = x.settled();
    ASSERT_FALSE(paused.rgb.empty()) << "space pauses: the screen settles";
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    EXPECT_EQ(x.screen_until([](const Picture &) { return true; }).rgb, paused.rgb) << "paused, the picture stays";

    // Right does nothing on the last frame of the range and the pause lands
    // there about once in 41 runs, so the steps start from the first frame:
    // Home, while paused, goes there and stays paused.
    EXPECT_TRUE(x.press(window, {"Home"}));
    const Picture first = x.settled();
    ASSERT_FALSE(first.rgb.empty()) << "home while paused: the screen settles";
    EXPECT_TRUE(x.press(window, {"Right"}));
    const Picture stepped = x.screen_until([&](const Picture &p) { return p.rgb != first.rgb; });
    EXPECT_NE(stepped.rgb, first.rgb) << "right steps a frame on";
    EXPECT_EQ(x.settled().rgb, stepped.rgb) << "and stays there";

    EXPECT_TRUE(x.press(window, {"Left"}));
    EXPECT_EQ(x.screen_until([&](const Picture &p) { return p.rgb == first.rgb; }).rgb, first.rgb)
        << "left steps back to the paused frame";

    EXPECT_TRUE(x.press(window, {"Escape"}));
    const std::optional<int> status = wait_exit(ksnview, step_limit_ms);
    if (!status) stop(ksnview);
    ASSERT_TRUE(status.has_value()) << "ksnview did not end on Escape";
    EXPECT_EQ(*status, 0) << read_text(dir.file("err"));
}

}  // namespace
