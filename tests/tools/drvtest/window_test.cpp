// drvtest on its SDL2 window layer, for real: under an X server of its own
// (Xvfb on a display number the server picks itself), the test waits for the
// "Kestrin" window, takes screenshots of the X screen until the cube's
// colours show, presses Escape with xdotool and expects exit status 0.
//
// SDL and the libraries it loads keep blocks until the process ends that the
// leak checker of the sanitizer build reports; the runs of the real program
// on its window layer get the suppressions of lsan_sdl.supp, and only they.
// SDL's offscreen driver loads and unloads GL libraries whose blocks the
// checker can no longer name, so that one run checks no leaks at all (its
// code paths are ours only where the headless runs check them too).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "png_reader.h"
#include "support/test_support.h"

namespace {

using Env = std::vector<std::pair<std::string, std::optional<std::string>>>;  // set, or unset when empty

bool on_path(const std::string &name) {
    const char *path = std::getenv("PATH");
    std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
    size_t pos = 0;
    while (pos <= dirs.size()) {
        size_t end = dirs.find(':', pos);
        if (end == std::string::npos) end = dirs.size();
        if (access((dirs.substr(pos, end - pos) + "/" + name).c_str(), X_OK) == 0) return true;
        pos = end + 1;
    }
    return false;
}

// Starts a program found on PATH (or by its path) with its output in files.
// `keep_fd` stays open in the child.
pid_t spawn(const std::vector<std::string> &args, const Env &env, const std::string &out, const std::string &err,
            int keep_fd = -1) {
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid != 0) return pid;
    const int in = open("/dev/null", O_RDONLY);
    const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(in, 0);
    dup2(o, 1);
    dup2(e, 2);
    for (int fd = 3; fd < 256; ++fd)
        if (fd != keep_fd) close(fd);
    for (const auto &[name, value] : env) {
        if (value)
            setenv(name.c_str(), value->c_str(), 1);
        else
            unsetenv(name.c_str());
    }
    std::vector<char *> argv;
    for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
}

// The exit status, or nothing when the child is still running after `ms`.
std::optional<int> wait_exit(pid_t pid, int ms) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        if (std::chrono::steady_clock::now() > until) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

void stop(pid_t pid) {
    if (pid <= 0) return;
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

// An X server of the test's own, on the first free display number.
class Xvfb {
public:
    explicit Xvfb(const TempDir &dir) {
        int fds[2];
        if (pipe(fds) != 0) return;
        pid_ = spawn({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", "1024x768x24", "-nolisten", "tcp"},
                     {}, dir.file("xvfb.out"), dir.file("xvfb.err"), fds[1]);
        close(fds[1]);
        std::string number;
        pollfd p{fds[0], POLLIN, 0};
        char c = 0;
        while (poll(&p, 1, 20000) == 1 && read(fds[0], &c, 1) == 1 && c != '\n') number += c;
        close(fds[0]);
        if (!number.empty()) display_ = ":" + number;
    }
    ~Xvfb() {
        if (pid_ > 0) kill(pid_, SIGTERM);
        if (pid_ > 0 && !wait_exit(pid_, 5000)) stop(pid_);
    }
    Xvfb(const Xvfb &) = delete;
    Xvfb &operator=(const Xvfb &) = delete;
    const std::string &display() const { return display_; }

private:
    pid_t pid_ = -1;
    std::string display_;
};

// Runs a helper program to its end, within 20 s.
ProgramResult run_helper(const TempDir &dir, const std::vector<std::string> &args, const Env &env) {
    const pid_t pid = spawn(args, env, dir.file("helper.out"), dir.file("helper.err"));
    ProgramResult r;
    const std::optional<int> status = wait_exit(pid, 20000);
    if (!status) stop(pid);
    r.status = status.value_or(-1);
    r.out = read_text(dir.file("helper.out"));
    r.err = read_text(dir.file("helper.err"));
    return r;
}

uint32_t be32(const Bytes &b, size_t at) {
    return static_cast<uint32_t>(b[at]) << 24 | static_cast<uint32_t>(b[at + 1]) << 16 |
           static_cast<uint32_t>(b[at + 2]) << 8 | b[at + 3];
}

// An X window dump of a true-colour screen as 8-bit RGB. The header is 25
// big-endian words, then the window name, then the colour map entries of 12
// bytes, then the rows of pixels (3 or 4 bytes each) in the byte order the
// header names.
Picture read_xwd(const Bytes &b) {
    Picture p;
    if (b.size() < 100) return p;
    auto field = [&](int i) { return be32(b, static_cast<size_t>(i) * 4); };
    const uint32_t header = field(0), width = field(4), height = field(5), msb_first = field(7);
    const uint32_t bytes = field(11) / 8, line = field(12), colours = field(19);
    const uint32_t masks[3] = {field(14), field(15), field(16)};
    const size_t data = header + static_cast<size_t>(colours) * 12;
    if ((bytes != 3 && bytes != 4) || width > 10000 || height > 10000 || line < width * bytes ||
        b.size() < data + static_cast<size_t>(line) * height)
        return p;
    p.width = static_cast<int>(width);
    p.height = static_cast<int>(height);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            const size_t at = data + static_cast<size_t>(y) * line + x * bytes;
            uint32_t v = 0;
            for (uint32_t k = 0; k < bytes; ++k)
                v |= static_cast<uint32_t>(b[at + k]) << (8 * (msb_first != 0 ? bytes - 1 - k : k));
            for (uint32_t mask : masks) p.rgb.push_back(static_cast<uint8_t>((v & mask) >> __builtin_ctz(mask)));
        }
    return p;
}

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

// The environment of the real program: the given display only.
Env display_env(const std::optional<std::string> &display, const std::optional<std::string> &driver,
                bool check_leaks = true) {
    const std::string lsan = check_leaks ? "suppressions=" + std::string(KESTRIN_TEST_DATA) +
                                               "/../tools/drvtest/lsan_sdl.supp:print_suppressions=0"
                                         : "detect_leaks=0";
    return {
        {"DISPLAY", display}, {"SDL_VIDEODRIVER", driver}, {"WAYLAND_DISPLAY", std::nullopt}, {"LSAN_OPTIONS", lsan}};
}

TEST(WindowLayer, ShowsTheCubeUnderXvfbAndEndsOnEscape) {
    if (!on_path("Xvfb") || !on_path("xdotool") || !on_path("xwd"))
        GTEST_SKIP() << "Xvfb, xdotool or xwd is not installed (scripts/install-deps.sh installs them); "
                        "the window layer is not tested";
    TempDir dir;
    Xvfb x(dir);
    ASSERT_FALSE(x.display().empty()) << "Xvfb did not start: " << read_text(dir.file("xvfb.err"));
    const Env env = {{"DISPLAY", x.display()}};

    // The server has its socket when it names its display; wait until it also answers.
    bool answers = false;
    for (int i = 0; i < 100 && !answers; ++i) {
        answers = run_helper(dir, {"xdotool", "getdisplaygeometry"}, env).status == 0;
        if (!answers) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_TRUE(answers) << "Xvfb on " << x.display() << " does not answer: " << read_text(dir.file("xvfb.err"));

    const pid_t drvtest = spawn({program_path("drvtest"), "--png", dir.file("window.png")},
                                display_env(x.display(), "x11"), dir.file("out"), dir.file("err"));
    std::string window;
    for (int i = 0; i < 200 && window.empty(); ++i) {
        const ProgramResult r = run_helper(dir, {"xdotool", "search", "--name", "^Kestrin$"}, env);
        if (r.status == 0) window = r.out.substr(0, r.out.find('\n'));
        if (window.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (window.empty() && wait_exit(drvtest, 0)) break;
    }
    if (window.empty()) stop(drvtest);
    ASSERT_FALSE(window.empty()) << "no window on " << x.display() << "; drvtest said: " << read_text(dir.file("out"))
                                 << read_text(dir.file("err")) << "; Xvfb said: " << read_text(dir.file("xvfb.err"));

    // Each frame starts from a cleared buffer, so a picture holds the faces the
    // cube turns toward the viewer in that frame: one to three of them.
    int shown = 0;
    for (int i = 0; i < 50 && shown < 2; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const ProgramResult r =
            run_helper(dir, {"xwd", "-root", "-silent", "-display", x.display(), "-out", dir.file("root.xwd")}, env);
        ASSERT_EQ(r.status, 0) << r.err;
        shown = faces_shown(read_xwd(read_file(dir.file("root.xwd"))));
    }
    EXPECT_GE(shown, 2) << "the cube's colours are not on the screen";

    (void)run_helper(dir, {"xdotool", "windowfocus", window}, env);
    const ProgramResult key = run_helper(dir, {"xdotool", "key", "Escape"}, env);
    EXPECT_EQ(key.status, 0) << key.err;
    const std::optional<int> status = wait_exit(drvtest, 20000);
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
    const std::optional<int> status = wait_exit(drvtest, 20000);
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
    for (int i = 0; i < 200 && read_text(dir.file("out")).find("Available modes:") == std::string::npos; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_FALSE(wait_exit(drvtest, 0).has_value()) << read_text(dir.file("out")) << read_text(dir.file("err"));
    kill(drvtest, SIGINT);
    const std::optional<int> status = wait_exit(drvtest, 20000);
    if (!status) stop(drvtest);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, 0) << read_text(dir.file("err"));
    EXPECT_EQ(read_png(dir.file("off.png")).width, 320) << "the screen is saved after the interrupt";
}

}  // namespace
