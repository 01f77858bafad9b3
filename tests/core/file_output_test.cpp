#include "core/file_output.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <set>
#include <utility>
#include <vector>

#include "core/memory.h"
#include "support/test_support.h"

namespace fs = std::filesystem;

namespace {

std::set<std::string> names_in(const std::string &folder) {
    std::set<std::string> names;
    for (const auto &e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
    return names;
}

bool write_text_to(FileOutput *out, const std::string &text) {
    return std::fwrite(text.data(), 1, text.size(), out->file) == text.size();
}

// The file at `path` made whole, with the permissions a plain create gives
// under the umask, or those of the file it replaced.
TEST(FileOutput, CommitReplacesTheTargetWhole) {
    TempDir dir;
    const std::string path = dir.file("out.txt");
    const int32_t blocks = memory_blocks();
    const mode_t old_mask = umask(027);
    FileOutput *out = file_output_open(path.c_str());
    ASSERT_NE(out, nullptr);
    EXPECT_FALSE(file_exists(path)) << "nothing at the target before the commit";
    ASSERT_TRUE(write_text_to(out, "new"));
    EXPECT_EQ(file_output_commit(out), 1);
    EXPECT_EQ(read_text(path), "new");
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);

    chmod(path.c_str(), 0604);
    out = file_output_open(path.c_str());
    ASSERT_NE(out, nullptr);
    ASSERT_TRUE(write_text_to(out, "newer"));
    EXPECT_EQ(file_output_commit(out), 1);
    umask(old_mask);
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0604u) << "the replaced file's permissions";
    EXPECT_EQ(read_text(path), "newer");

    out = file_output_open(path.c_str());
    ASSERT_NE(out, nullptr);
    ASSERT_TRUE(write_text_to(out, "dropped"));
    file_output_abort(out);
    EXPECT_EQ(read_text(path), "newer");
    EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"out.txt"});
    EXPECT_EQ(memory_blocks(), blocks);
}

// An output named through symbolic links is written through them: the final
// target takes the content (and keeps its permissions), every link stays a
// link, and nothing is left beside either.
TEST(FileOutput, WritesThroughLinks) {
    struct Case {
        const char *name;
        std::vector<std::pair<std::string, std::string>> links;  // link name, what it points at
        bool target_exists;
    };
    const std::vector<Case> cases = {
        {"a link to a file", {{"out", "sub/real"}}, true},
        {"a dangling link", {{"out", "sub/real"}}, false},
        {"a chain of links", {{"out", "hop"}, {"hop", "sub/hop2"}, {"sub/hop2", "real"}}, true},
        {"an absolute link", {{"out", "@/sub/real"}}, true},
    };
    for (const Case &c : cases) {
        TempDir dir;
        fs::create_directory(dir.file("sub"));
        const std::string real = dir.file("sub/real");
        if (c.target_exists) {
            write_text(real, "old");
            chmod(real.c_str(), 0604);
        }
        for (const auto &[link, to] : c.links) {
            const std::string destination = to[0] == '@' ? dir.path() + to.substr(1) : to;
            ASSERT_EQ(symlink(destination.c_str(), dir.file(link).c_str()), 0) << c.name;
        }
        FileOutput *out = file_output_open(dir.file("out").c_str());
        ASSERT_NE(out, nullptr) << c.name;
        ASSERT_TRUE(write_text_to(out, "new"));
        ASSERT_EQ(file_output_commit(out), 1) << c.name;
        EXPECT_EQ(read_text(real), "new") << c.name;
        struct stat st {};
        ASSERT_EQ(lstat(real.c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode)) << c.name;
        if (c.target_exists) {
            EXPECT_EQ(st.st_mode & 0777, 0604u) << c.name;
        }
        for (const auto &[link, to] : c.links) EXPECT_TRUE(fs::is_symlink(dir.file(link))) << c.name << ": " << link;
        EXPECT_EQ(names_in(dir.file("sub")).size(), c.links.size() == 3 ? 2u : 1u) << c.name << ": no temporary";
    }
}

// A loop of links is refused at the open; the folder form replaces a link
// rather than follow it, so a write confined to a folder stays there.
TEST(FileOutput, LinkLoopsFailAndTheFolderFormReplacesLinks) {
    TempDir dir;
    ASSERT_EQ(symlink("b", dir.file("a").c_str()), 0);
    ASSERT_EQ(symlink("a", dir.file("b").c_str()), 0);
    errno = 0;
    EXPECT_EQ(file_output_open(dir.file("a").c_str()), nullptr);
    EXPECT_EQ(errno, ELOOP);

    fs::create_directory(dir.file("inside"));
    write_text(dir.file("elsewhere"), "keep");
    ASSERT_EQ(symlink("../elsewhere", dir.file("inside/entry").c_str()), 0);
    const int folder = open(dir.file("inside").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    FileOutput *out = file_output_open_at(folder, dir.file("inside").c_str(), "entry");
    ASSERT_NE(out, nullptr);
    ASSERT_TRUE(write_text_to(out, "new"));
    EXPECT_EQ(file_output_commit(out), 1);
    close(folder);
    EXPECT_EQ(read_text(dir.file("elsewhere")), "keep");
    EXPECT_FALSE(fs::is_symlink(dir.file("inside/entry")));
    EXPECT_EQ(read_text(dir.file("inside/entry")), "new");
    EXPECT_EQ(names_in(dir.file("inside")), std::set<std::string>{"entry"});
}

// A child's check that opening fails with `error` once it runs as nobody.
int open_verdict_as_user(const std::string &path, int error) {
    if (setgid(65534) != 0 || setuid(65534) != 0) return 2;
    errno = 0;
    if (file_output_open(path.c_str()) != nullptr) return 3;
    return errno == error ? 0 : 4;
}

// Outputs that cannot be made fail at the open with the system's reason and
// leave nothing behind.
TEST(FileOutputDeathTest, OpenFailuresNameTheReason) {
    TempDir dir;
    fs::create_directory(dir.file("folder"));
    fs::create_directory(dir.file("locked"));
    chmod(dir.file("locked").c_str(), 0555);
    struct Case {
        std::string path;
        int error;
        bool as_root_too;  // root writes into a read-only folder
    };
    const std::vector<Case> cases = {
        {dir.file("missing/out.txt"), ENOENT, true},
        {dir.file("folder"), EISDIR, true},
        {dir.file("locked/out.txt"), EACCES, false},
        {dir.file(std::string(300, 'n')), ENAMETOOLONG, true},
    };
    chmod(dir.path().c_str(), 0755);
    for (const Case &c : cases) {
        if (!c.as_root_too && geteuid() == 0) {
            // Root writes anywhere: the case runs in a child that gives up root.
            EXPECT_EXIT(std::exit(open_verdict_as_user(c.path, c.error)), testing::ExitedWithCode(0), "") << c.path;
            continue;
        }
        errno = 0;
        EXPECT_EQ(file_output_open(c.path.c_str()), nullptr) << c.path;
        EXPECT_EQ(errno, c.error) << c.path << ": " << std::strerror(errno);
    }
    EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"folder", "locked"}));
    EXPECT_TRUE(fs::is_empty(dir.file("folder")));
    EXPECT_TRUE(fs::is_empty(dir.file("locked")));
    chmod(dir.file("locked").c_str(), 0755);
}

// Devices are written in place and stay devices, whatever the write's outcome.
TEST(FileOutput, DevicesAreWrittenInPlace) {
    struct Case {
        const char *path;
        int result;
        int error;
    };
    for (const Case &c : {Case{"/dev/null", 1, 0}, Case{"/dev/full", 0, ENOSPC}}) {
        if (!is_character_device(c.path)) continue;
        FileOutput *out = file_output_open(c.path);
        ASSERT_NE(out, nullptr) << c.path;
        EXPECT_STREQ(out->temporary, "");
        ASSERT_TRUE(write_text_to(out, "x"));
        errno = 0;
        EXPECT_EQ(file_output_commit(out), c.result) << c.path;
        if (c.result == 0) {
            EXPECT_EQ(errno, c.error) << c.path;
        }
        EXPECT_TRUE(is_character_device(c.path)) << c.path << " is still the device";
    }
}

// The child's checks: a write that fails (the file may not grow past 4 KiB
// here, as on a full disk) leaves the old file as it was and no temporary.
int failed_write_verdict(const TempDir &dir, const std::string &path) {
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{4096, RLIM_INFINITY};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 2;
    FileOutput *out = file_output_open(path.c_str());
    if (out == nullptr) return 3;
    (void)write_text_to(out, std::string(100000, 'b'));
    if (file_output_commit(out) != 0 || errno != EFBIG) return 4;
    return read_text(path) == "old" && names_in(dir.path()) == std::set<std::string>{"kept.txt"} ? 0 : 5;
}

TEST(FileOutputDeathTest, FailedWriteKeepsTheOldFile) {
    TempDir dir;
    const std::string path = dir.file("kept.txt");
    write_text(path, "old");
    EXPECT_EXIT(std::exit(failed_write_verdict(dir, path)), testing::ExitedWithCode(0), "");
}

// A program ended by SIGTERM or SIGINT while an output is open leaves no
// temporary, and still ends by that signal.
TEST(FileOutput, SignalsRemoveTemporaries) {
    for (const int s : {SIGTERM, SIGINT}) {
        TempDir dir;
        const std::string path = dir.file("out.txt");
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            FileOutput *out = file_output_open(path.c_str());
            if (out == nullptr || !write_text_to(out, "part")) _exit(2);
            raise(s);
            _exit(3);
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == s) << status;
        EXPECT_TRUE(fs::is_empty(dir.path())) << s;
    }
}

}  // namespace
