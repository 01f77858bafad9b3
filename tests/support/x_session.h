// The real programs on the SDL2 window layer, under an X server of the test's
// own (Xvfb on a display number the server picks itself, never reset while it
// runs): starting programs with a chosen environment, waiting for them,
// finding their window, pressing keys with xdotool and taking screenshots of
// the X screen with xwd.
//
// SDL and the libraries it loads keep blocks until the process ends that the
// leak checker of the sanitizer build reports; the runs of the real programs
// on the window layer get the suppressions of lsan_sdl.supp, and only they.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/test_support.h"

// How long a window test waits for any one thing: a server or a window to
// come up, the screen to show what a key should bring, a program to end.
// Passing runs take a small part of it; it is this generous because the
// sanitizer build on a machine loaded many times over its cores can be
// starved for tens of seconds, and only a failing run ever waits it out.
inline constexpr std::chrono::seconds step_limit{60};
inline constexpr int step_limit_ms = static_cast<int>(std::chrono::milliseconds(step_limit).count());

using Env = std::vector<std::pair<std::string, std::optional<std::string>>>;  // set, or unset when empty

// A picture as 8-bit RGB, width * height * 3 bytes (empty when it did not read).
struct Picture {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;
};

bool on_path(const std::string &name);
// True when Xvfb, xdotool and xwd are all installed.
bool x_tools_installed();

// Starts a program found on PATH (or by its path) with its output in files.
// `keep_fd` stays open in the child.
pid_t spawn(const std::vector<std::string> &args, const Env &env, const std::string &out, const std::string &err,
            int keep_fd = -1);
// The exit status, or nothing when the child is still running after `ms`.
std::optional<int> wait_exit(pid_t pid, int ms);
void stop(pid_t pid);
// Runs a helper program to its end, within `ms` (status -1 when it was
// stopped at the limit).
ProgramResult run_helper(const TempDir &dir, const std::vector<std::string> &args, const Env &env, int ms = 20000);

// An X server of the test's own, on the first free display number; answers()
// tells whether it came up and answers requests.
class Xvfb {
public:
    explicit Xvfb(const TempDir &dir);
    ~Xvfb();
    Xvfb(const Xvfb &) = delete;
    Xvfb &operator=(const Xvfb &) = delete;
    const std::string &display() const { return display_; }
    bool answers() const { return answers_; }
    // The id of the window titled exactly `title`, waiting while `pid` runs
    // (up to step_limit); empty when none came.
    std::string find_window(const std::string &title, pid_t pid) const;
    // The whole screen now; empty when it could not be taken (xwd failed or
    // was stopped at its limit on a starved machine).
    Picture screenshot() const;
    // Screenshots until one satisfies `done`, for up to `limit`; that one, or
    // the last one taken when none did. An empty screenshot is never offered
    // to `done` and never returned while a real one was taken: a screenshot
    // that failed says nothing about the screen.
    Picture screen_until(const std::function<bool(const Picture &)> &done,
                         std::chrono::milliseconds limit = step_limit) const;
    // The screen once it has stayed the same across at least three
    // screenshots spanning a second or more; empty when it did not settle
    // within `limit`.
    Picture settled(std::chrono::milliseconds limit = step_limit) const;
    // Focuses the window and presses the keys (xdotool key names); true when xdotool succeeded.
    bool press(const std::string &window, const std::vector<std::string> &keys) const;

private:
    const TempDir &dir_;
    pid_t pid_ = -1;
    std::string display_;
    bool answers_ = false;
};

// An X window dump of a true-colour screen as 8-bit RGB.
Picture read_xwd(const Bytes &b);

// The environment of a real program on the window layer: the given display
// (or none) and SDL video driver (or SDL's choice), the leak checker with
// lsan_sdl.supp, or not at all.
Env display_env(const std::optional<std::string> &display, const std::optional<std::string> &driver,
                bool check_leaks = true);
