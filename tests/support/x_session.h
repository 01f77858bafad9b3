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

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/test_support.h"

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
// Runs a helper program to its end, within 20 s.
ProgramResult run_helper(const TempDir &dir, const std::vector<std::string> &args, const Env &env);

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
    // (up to 20 s); empty when none came.
    std::string find_window(const std::string &title, pid_t pid) const;
    // The whole screen now; empty when it could not be taken.
    Picture screenshot() const;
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
