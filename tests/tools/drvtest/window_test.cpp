// drvtest on its SDL2 window layer, for real (support/x_session.h): the test
// waits for the "Kestrin" window, takes screenshots of the X screen until the
// cube's colours show, presses Escape and expects exit status 0.
//
// SDL's offscreen driver loads and unloads GL libraries whose blocks the
// checker can no longer name, so that one run checks no leaks at all (its
// code paths are ours only where the headless runs check them too).
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

#include "png_reader.h"
#include "support/test_support.h"
#include "support/x_session.h"

namespace {

// The cube's face colours as the 5-6-5 screen shows them.
const uint8_t face_colours[6][3] = {{189, 0, 0}, {0, 138, 0}, {0, 0, 140}, {140, 0, 140}, {140, 138, 0}, {0, 138, 140}};

// How many face colours cover at least 50 pixels (within a small tolerance
// for the scaling of the display path).
int faces_shown(const Picture &p) {
    int shown = 0;
    for (const auto &face : face_colours) {
        int count = 0;
        for (size_t i = 0; i + 2 < p.rgb.size(); i += 3)
            if (std::abs(p.rgb[i] - face[0]) <= 6 && std::abs(p.rgb[i + 1] - face[1]) <= 6 &&
                std::abs(p.rgb[i + 2] - face[2]) <= 6)
                ++count;
        if (count >= 50) ++shown;
    }
    return shown;
}

TEST(WindowLayer, ShowsTheCubeUnderXvfbAndEndsOnEscape) {
    if (!x_tools_installed())
        GTEST_SKIP() << "Xvfb, xdotool or xwd is not installed (scripts/install-deps.sh installs them); "
                        "the window layer is not tested";
    TempDir dir;
    Xvfb x(dir);
    ASSERT_TRUE(x.answers()) << "Xvfb did not start or does not answer: " << read_text(dir.file("xvfb.err"));

    const pid_t drvtest = spawn({program_path("drvtest"), "--png", dir.file("window.png")},
                                display_env(x.display(), "x11"), dir.file("out"), dir.file("err"));
    const std::string window = x.find_window("Kestrin", drvtest);
    if (window.empty()) stop(drvtest);
    ASSERT_FALSE(window.empty()) << "no window on " << x.display() << "; drvtest said: " << read_text(dir.file("out"))
                                 << read_text(dir.file("err")) << "; Xvfb said: " << read_text(dir.file("xvfb.err"));

    // Each frame starts from a cleared buffer, so a picture holds the faces the
    // cube turns toward the viewer in that frame: one to three of them.
    EXPECT_GE(faces_shown(x.screen_until([](const Picture &p) { return faces_shown(p) >= 2; })), 2)
        << "the cube's colours are not on the screen";

    EXPECT_TRUE(x.press(window, {"Escape"}));
    const std::optional<int> status = wait_exit(drvtest, step_limit_ms);
    if (!status) stop(drvtest);
    ASSERT_TRUE(status.has_value()) << "drvtest did not end on Escape";
    EXPECT_EQ(*status, 0) << read_text(dir.file("err"));
    EXPECT_EQ(read_text(dir.file("out")).rfind("Found ", 0), 0u) << read_text(dir.file("out"));
    EXPECT_NE(read_text(dir.file("out")).find("\nAvailable modes:\n"), std::string::npos);
    EXPECT_GE(faces_shown(read_png(dir.file("window.png"))), 1) << "--png saves the screen after Escape";
}

// SDL falls back to a video driver that shows nothing when there is no
// display; the window layer takes that for no display at all.
TEST(WindowLayer, NoDisplayFailsTheSetUp) {
    TempDir dir;
    const pid_t drvtest =
        spawn({program_path("drvtest")}, display_env(std::nullopt, std::nullopt), dir.file("out"), dir.file("err"));
    const std::optional<int> status = wait_exit(drvtest, step_limit_ms);
    if (!status) stop(drvtest);
    ASSERT_TRUE(status.has_value()) << "drvtest found a display: " << read_text(dir.file("out"));
    EXPECT_EQ(*status, 1);
    EXPECT_EQ(read_text(dir.file("out")), "Driver setup failed(Unable to open the display)\n");
}

// Asked for by name, the invisible driver is accepted; the end of the
// process (SIGINT) reaches the program as Escape.
TEST(WindowLayer, RequestedOffscreenDriverRunsUntilInterrupted) {
    TempDir dir;
    const pid_t drvtest = spawn({program_path("drvtest"), "--png", dir.file("off.png")},
                                display_env(std::nullopt, "offscreen", false), dir.file("out"), dir.file("err"));
    const auto until = std::chrono::steady_clock::now() + step_limit;
    while (read_text(dir.file("out")).find("Available modes:") == std::string::npos &&
           std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_FALSE(wait_exit(drvtest, 0).has_value()) << read_text(dir.file("out")) << read_text(dir.file("err"));
    kill(drvtest, SIGINT);
    const std::optional<int> status = wait_exit(drvtest, step_limit_ms);
    if (!status) stop(drvtest);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, 0) << read_text(dir.file("err"));
    EXPECT_EQ(read_png(dir.file("off.png")).width, 320) << "the screen is saved after the interrupt";
}

}  // namespace
