#include "support/x_session.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

uint32_t be32(const Bytes &b, size_t at) {
    return static_cast<uint32_t>(b[at]) << 24 | static_cast<uint32_t>(b[at + 1]) << 16 |
           static_cast<uint32_t>(b[at + 2]) << 8 | b[at + 3];
}

}  // namespace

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

bool x_tools_installed() { return on_path("Xvfb") && on_path("xdotool") && on_path("xwd"); }

pid_t spawn(const std::vector<std::string> &args, const Env &env, const std::string &out, const std::string &err,
            int keep_fd) {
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

ProgramResult run_helper(const TempDir &dir, const std::vector<std::string> &args, const Env &env, int ms) {
    const pid_t pid = spawn(args, env, dir.file("helper.out"), dir.file("helper.err"));
    ProgramResult r;
    const std::optional<int> status = wait_exit(pid, ms);
    if (!status) stop(pid);
    r.status = status.value_or(-1);
    r.out = read_text(dir.file("helper.out"));
    r.err = read_text(dir.file("helper.err"));
    return r;
}

// -displayfd: the server takes the first display number whose socket it can
// bind, so two servers started at once never share one, and it writes the
// number to the pipe once it listens.
// -noreset: by default the server resets whenever its last client leaves, and
// a client that connects during that reset is dropped, so its XOpenDisplay
// fails ("Unable to open the display"). The tests' own xdotool and xwd runs
// come and go while the program under test starts, and each of them leaving
// would reset the server; a busy machine widens the window until it is hit.
Xvfb::Xvfb(const TempDir &dir) : dir_(dir) {
    int fds[2];
    if (pipe(fds) != 0) return;
    pid_ = spawn({"Xvfb", "-displayfd", std::to_string(fds[1]), "-noreset", "-screen", "0", "1024x768x24", "-nolisten",
                  "tcp"},
                 {}, dir.file("xvfb.out"), dir.file("xvfb.err"), fds[1]);
    close(fds[1]);
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    char c = 0;
    while (poll(&p, 1, step_limit_ms) == 1 && read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    if (number.empty()) return;
    display_ = ":" + number;
    // The server has its socket when it names its display; wait until it also answers.
    const auto until = Clock::now() + step_limit;
    for (;;) {
        answers_ = run_helper(dir_, {"xdotool", "getdisplaygeometry"}, {{"DISPLAY", display_}}).status == 0;
        if (answers_ || Clock::now() > until) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

Xvfb::~Xvfb() {
    if (pid_ > 0) kill(pid_, SIGTERM);
    if (pid_ > 0 && !wait_exit(pid_, 5000)) stop(pid_);
}

std::string Xvfb::find_window(const std::string &title, pid_t pid) const {
    const auto until = Clock::now() + step_limit;
    for (;;) {
        const ProgramResult r =
            run_helper(dir_, {"xdotool", "search", "--name", "^" + title + "$"}, {{"DISPLAY", display_}});
        if (r.status == 0) return r.out.substr(0, r.out.find('\n'));
        if (wait_exit(pid, 0) || Clock::now() > until) return "";
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

Picture Xvfb::screenshot() const {
    const ProgramResult r =
        run_helper(dir_, {"xwd", "-root", "-silent", "-display", display_, "-out", dir_.file("root.xwd")},
                   {{"DISPLAY", display_}});
    return r.status == 0 ? read_xwd(read_file(dir_.file("root.xwd"))) : Picture{};
}

Picture Xvfb::screen_until(const std::function<bool(const Picture &)> &done, std::chrono::milliseconds limit) const {
    const auto until = Clock::now() + limit;
    Picture last;
    for (;;) {
        Picture now = screenshot();
        if (!now.rgb.empty()) {
            if (done(now)) return now;
            last = std::move(now);
        }
        if (Clock::now() > until) return last;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
}

// While a scene plays every frame changes the screen, but a starved program
// may draw none for a while; a single pair of equal screenshots taken close
// together is no proof that it stopped.
Picture Xvfb::settled(std::chrono::milliseconds limit) const {
    const auto until = Clock::now() + limit;
    Picture first;  // the first screenshot of the current run of equal ones
    auto since = Clock::now();
    int same = 0;
    for (;;) {
        Picture now = screenshot();
        if (!now.rgb.empty()) {
            if (now.rgb == first.rgb) {
                if (++same >= 2 && Clock::now() - since >= std::chrono::seconds(1)) return now;
            } else {
                first = std::move(now);
                since = Clock::now();
                same = 0;
            }
        }
        if (Clock::now() > until) return {};
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
}

bool Xvfb::press(const std::string &window, const std::vector<std::string> &keys) const {
    const Env env = {{"DISPLAY", display_}};
    // Not retried: a key that xdotool sent before it was stopped would then
    // arrive twice, so it gets the whole step to finish instead.
    (void)run_helper(dir_, {"xdotool", "windowfocus", window}, env, step_limit_ms);
    std::vector<std::string> args = {"xdotool", "key"};
    args.insert(args.end(), keys.begin(), keys.end());
    return run_helper(dir_, args, env, step_limit_ms).status == 0;
}

// The header is 25 big-endian words, then the window name, then the colour map
// entries of 12 bytes, then the rows of pixels (3 or 4 bytes each) in the byte
// order the header names.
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

Env display_env(const std::optional<std::string> &display, const std::optional<std::string> &driver, bool check_leaks) {
    const std::string lsan = check_leaks ? "suppressions=" + std::string(KESTRIN_TEST_DATA) +
                                               "/../support/lsan_sdl.supp:print_suppressions=0"
                                         : "detect_leaks=0";
    return {
        {"DISPLAY", display}, {"SDL_VIDEODRIVER", driver}, {"WAYLAND_DISPLAY", std::nullopt}, {"LSAN_OPTIONS", lsan}};
}
