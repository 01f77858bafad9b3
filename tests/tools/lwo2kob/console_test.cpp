// The banner's bullet bytes as the user sees them: translated to UTF-8 only on
// a terminal whose locale is UTF-8, the exact byte 254 everywhere else.
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "support/test_support.h"

namespace {

const std::string kSquare = "\xE2\x96\xA0";
const std::string kBullet = "\376";

// Runs lwo2kob without arguments on a pseudo-terminal under the given locale
// and returns what the terminal received.
std::string run_on_terminal(const std::string &locale) {
    const std::string program = program_path("lwo2kob");
    int master = -1;
    const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    if (pid < 0) return "forkpty failed";
    if (pid == 0) {
        setenv("LC_ALL", locale.c_str(), 1);
        execl(program.c_str(), program.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    std::string out;
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(master, buffer, sizeof buffer);
        if (n <= 0) break;  // EIO once the child has gone and closed its side
        out.append(buffer, static_cast<std::size_t>(n));
    }
    int status = 0;
    waitpid(pid, &status, 0);
    close(master);
    return out;
}

TEST(Console, TranslatesOnlyOnUtf8Terminals) {
    const struct {
        const char *locale;
        bool squares;
    } cases[] = {{"C.UTF-8", true}, {"C", false}, {"POSIX", false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.locale);
        const std::string out = run_on_terminal(c.locale);
        const std::string bullet = c.squares ? kSquare : kBullet;
        EXPECT_NE(out.find("-" + bullet + "- lwo2kob converter by Brannok -" + bullet + "-"), std::string::npos)
            << out;
        EXPECT_EQ(out.find(c.squares ? kBullet : kSquare), std::string::npos);
    }
}

TEST(Console, PipesKeepTheExactBytes) {
    const char *saved = std::getenv("LC_ALL");
    const std::string previous = saved != nullptr ? saved : "";
    setenv("LC_ALL", "C.UTF-8", 1);
    const ProgramResult r = run_program(program_path("lwo2kob"), {});
    if (saved != nullptr) setenv("LC_ALL", previous.c_str(), 1);
    else unsetenv("LC_ALL");
    EXPECT_EQ(r.out.rfind("-\376- lwo2kob converter by Brannok -\376-\n", 0), 0u) << r.out;
    EXPECT_EQ(r.status, 1);
}

}  // namespace
