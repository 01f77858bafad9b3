#include "core/console.h"

#include <gtest/gtest.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

TEST(Console, Cp437BytesBecomeTheirUtf8Characters) {
    const struct {
        uint8_t byte;
        const char *utf8;
    } cases[] = {
        {254, "\xE2\x96\xA0"},  // the bullet square
        {128, "\xC3\x87"},      // C with cedilla
        {255, "\xC2\xA0"},      // no-break space
        {179, "\xE2\x94\x82"},  // box-drawing vertical
        {'A', "A"},
        {'\n', "\n"},
    };
    for (const auto &c : cases) {
        char out[4] = {};
        const std::size_t n = console_cp437_utf8(c.byte, out);
        EXPECT_EQ(std::string(out, n), c.utf8) << static_cast<int>(c.byte);
    }
}

// Runs a child on a pseudo-terminal (standard error always the terminal,
// standard output the terminal or a pipe), in a UTF-8 locale or not; it starts
// the console and writes the same bytes to both. Returns what the terminal
// showed and what the pipe got.
struct Shown {
    std::string terminal;
    std::string pipe;
};

Shown run_on_terminal(bool output_to_terminal, const char *locale, const std::string &bytes) {
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) return {};
    int master = -1;
    const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    if (pid == 0) {
        struct termios t {};
        tcgetattr(STDIN_FILENO, &t);
        t.c_oflag &= ~static_cast<tcflag_t>(OPOST);  // the bytes as written, no \r added
        tcsetattr(STDIN_FILENO, TCSANOW, &t);
        setenv("LC_ALL", locale, 1);
        if (!output_to_terminal) dup2(pipe_fds[1], STDOUT_FILENO);
        close(pipe_fds[0]);
        close(pipe_fds[1]);
        console_start();
        std::fwrite(bytes.data(), 1, bytes.size(), stdout);
        std::fflush(stdout);
        std::fwrite(bytes.data(), 1, bytes.size(), stderr);
        std::fflush(stderr);
        _exit(0);
    }
    close(pipe_fds[1]);
    Shown shown;
    char buffer[512];
    ssize_t n;
    while ((n = read(master, buffer, sizeof buffer)) > 0) shown.terminal.append(buffer, static_cast<size_t>(n));
    while ((n = read(pipe_fds[0], buffer, sizeof buffer)) > 0) shown.pipe.append(buffer, static_cast<size_t>(n));
    close(master);
    close(pipe_fds[0]);
    waitpid(pid, nullptr, 0);
    return shown;
}

// Control characters a file could carry reach a terminal only as escapes;
// pipes get the exact bytes.
TEST(Console, TerminalsAreShownControlCharactersEscaped) {
    const std::string bytes = "a\x1b[31mb\tc\bd\r\x01\x7f\x9b\xfe\n";
    const std::string escaped_utf8 = "a\\033[31mb\tc\bd\r\\001\\177\xC2\xA2\xE2\x96\xA0\n";
    const std::string escaped_plain = "a\\033[31mb\tc\bd\r\\001\\177\\233\xfe\n";
    struct Case {
        bool output_to_terminal;
        const char *locale;
        std::string terminal;  // both streams, in order
        std::string pipe;
    };
    const std::vector<Case> cases = {
        {true, "C.UTF-8", escaped_utf8 + escaped_utf8, ""},
        {true, "C", escaped_plain + escaped_plain, ""},
        {false, "C.UTF-8", escaped_utf8, bytes},
    };
    for (const Case &c : cases) {
        const Shown shown = run_on_terminal(c.output_to_terminal, c.locale, bytes);
        EXPECT_EQ(shown.terminal, c.terminal) << c.locale << " " << c.output_to_terminal;
        EXPECT_EQ(shown.pipe, c.pipe) << c.locale << " " << c.output_to_terminal;
    }
}

}  // namespace
