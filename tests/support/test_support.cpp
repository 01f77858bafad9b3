/*
 * Gives tests scratch folders, byte buffers, child processes and replay of stored inputs.
 * run_program forks, points the child's output at files in a TempDir, waits for the child and
 * reads the files back; run_program_limited adds a hook that restricts the child first.
 * bad_outputs prepares a folder and names the limit each case needs, ready for that second
 * function. The current folder, which TempDir may change, belongs to the whole process, so objects
 * that enter their folders must go in reverse order of creation.
 */
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "core/memory.h"

namespace fs = std::filesystem;

TempDir::TempDir(bool enter) {
    std::string pattern = (fs::temp_directory_path() / "kestrin-XXXXXX").string();
    // mkdtemp overwrites the X characters in the string's own buffer, so afterwards the pattern
    // holds the real folder name.
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
    if (enter) {
        // Saved before the change of folder; a non-empty value also tells the destructor that it
        // has to go back.
        previous_ = fs::current_path().string();
        fs::current_path(path_);
    }
}

TempDir::~TempDir() {
    std::error_code ec;
    // Leaves the folder before removing it. The error_code overloads report failures without
    // throwing, which a destructor must not do.
    if (!previous_.empty()) fs::current_path(previous_, ec);
    fs::remove_all(path_, ec);
}

ByteWriter &ByteWriter::u8(uint32_t v) {
    bytes.push_back(static_cast<uint8_t>(v));
    return *this;
}
// u8 keeps the low 8 bits, so the shifted values need no mask: 0x1234 becomes 34 12 here and 12 34
// in u16be.
ByteWriter &ByteWriter::u16le(uint32_t v) { return u8(v).u8(v >> 8); }
ByteWriter &ByteWriter::u32le(uint32_t v) { return u16le(v).u16le(v >> 16); }
ByteWriter &ByteWriter::f32le(float v) { return u32le(std::bit_cast<uint32_t>(v)); }
ByteWriter &ByteWriter::u16be(uint32_t v) { return u8(v >> 8).u8(v); }
ByteWriter &ByteWriter::u32be(uint32_t v) { return u16be(v >> 16).u16be(v); }
ByteWriter &ByteWriter::f32be(float v) { return u32be(std::bit_cast<uint32_t>(v)); }
ByteWriter &ByteWriter::text(const std::string &s, bool with_nul) {
    bytes.insert(bytes.end(), s.begin(), s.end());
    if (with_nul) bytes.push_back(0);
    return *this;
}
ByteWriter &ByteWriter::raw(const Bytes &b) {
    bytes.insert(bytes.end(), b.begin(), b.end());
    return *this;
}
ByteWriter &ByteWriter::zeros(size_t n) {
    bytes.insert(bytes.end(), n, 0);
    return *this;
}

Bytes name_field(const std::string &name, size_t width) {
    Bytes b(name.begin(), name.end());
    b.resize(width, 0);
    return b;
}

Bytes read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string read_text(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const std::string &path, const Bytes &data) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char *>(data.data()), static_cast<std::streamsize>(data.size()));
}

void write_text(const std::string &path, const std::string &text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

bool file_exists(const std::string &path) { return fs::exists(path); }

bool is_character_device(const std::string &path) { return fs::is_character_file(path); }

namespace {

std::string slurp_fd(int fd) {
    std::string s;
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) s.append(buf, static_cast<size_t>(n));
    return s;
}

}  // namespace

namespace {

// Sets the child's limit before it starts the program; false when it cannot.
bool apply_limit(ChildLimit limit) {
    switch (limit) {
        case ChildLimit::None: return true;
        case ChildLimit::OneBlockFiles: {
            const rlimit one{512, 512};
            // An ignored signal stays ignored across execv, whereas a handler would be reset.
            // Without this the first write past the limit would kill the program instead of
            // failing with an error it can report.
            return std::signal(SIGXFSZ, SIG_IGN) != SIG_ERR && setrlimit(RLIMIT_FSIZE, &one) == 0;
        }
        case ChildLimit::Unprivileged:
            // The order matters: groups and group id can be changed only while the process is
            // still root, so the user id goes last. A caller that is not root skips all three and
            // succeeds.
            return geteuid() != 0 || (setgroups(0, nullptr) == 0 && setgid(65534) == 0 && setuid(65534) == 0);
    }
    return false;
}

}  // namespace

ProgramResult run_program(const std::string &program, const std::vector<std::string> &args,
                          const std::string &cwd, const std::function<bool()> &in_child) {
    // Output goes to temporary files so that large outputs cannot block the child.
    TempDir scratch;
    const std::string out_path = scratch.file("out"), err_path = scratch.file("err");
    // The child gets a copy of all stdio buffers; text still waiting in them could be written a
    // second time if anything flushed there.
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        const int in = open("/dev/null", O_RDONLY);
        // Opened before in_child runs, because the scratch folder admits only its owner and a
        // child that has given up root could no longer create files in it.
        const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        // Failures leave through _exit, so the child runs no destructors and does not remove the
        // scratch folder the parent is about to read. Status 126 means the folder could not be
        // entered, 127 that the program could not be started.
        if (chdir(cwd.c_str()) != 0) _exit(126);
        if (in_child && !in_child()) _exit(125);
        std::vector<char *> argv;
        argv.push_back(const_cast<char *>(program.c_str()));
        for (const auto &a : args) argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        // execv does not search PATH, and a relative program path is resolved against `cwd`, since
        // chdir has already happened.
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    ProgramResult r;
    // A child killed by a signal reports 128 plus its number, so a segmentation fault (11) gives
    // 139.
    r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    const int out = open(out_path.c_str(), O_RDONLY);
    r.out = slurp_fd(out);
    close(out);
    const int err = open(err_path.c_str(), O_RDONLY);
    r.err = slurp_fd(err);
    close(err);
    return r;
}

ProgramResult run_program_limited(ChildLimit limit, const std::string &program, const std::vector<std::string> &args,
                                  const std::string &cwd) {
    return run_program(program, args, cwd, [limit] { return apply_limit(limit); });
}

std::vector<std::string> folder_listing(const std::string &folder) {
    std::vector<std::string> names;
    std::error_code ec;
    // With the error_code a missing folder gives an empty list instead of an exception.
    for (const auto &e : fs::recursive_directory_iterator(folder, ec))
        names.push_back(fs::relative(e.path(), folder).string());
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<BadOutput> bad_outputs(const std::string &dir, const std::string &name, const std::string &too_large) {
    fs::create_directories(dir + "/ro");
    fs::create_directories(dir + "/sub");
    // Replaces the whole mode with 0505. The owner loses the write bit too, so the case also works
    // when the tests run as an ordinary user and Unprivileged changes nothing.
    fs::permissions(dir + "/ro",
                    fs::perms::owner_read | fs::perms::owner_exec | fs::perms::others_read | fs::perms::others_exec);
    // A folder made by mkdtemp is open to its owner alone; without these added bits the
    // unprivileged child could not even enter it.
    fs::permissions(dir, fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add);
    // The first three outputs are relative to `dir`, so the program has to run with it as the
    // current folder.
    std::vector<BadOutput> cases = {
        {"no/such/folder/" + name, ChildLimit::None, "No such file or directory"},
        {"ro/" + name, ChildLimit::Unprivileged, "Permission denied"},
        {"sub", ChildLimit::None, "Is a directory"},
        {too_large, ChildLimit::OneBlockFiles, "File too large"},
    };
    if (is_character_device("/dev/full")) cases.push_back({"/dev/full", ChildLimit::None, "No space left on device"});
    return cases;
}

std::string program_path(const std::string &name) {
    return std::string(KESTRIN_BINARY_DIR) + "/tools/" + name + "/" + name;
}

std::vector<std::string> test_data_files(const std::string &folder) {
    std::vector<std::string> files;
    std::error_code ec;
    for (const auto &e : fs::directory_iterator(fs::path(KESTRIN_TEST_DATA) / folder, ec))
        if (e.is_regular_file()) files.push_back(e.path().string());
    std::sort(files.begin(), files.end());
    return files;
}

int replay_regressions(const std::string &folder, const std::function<bool(const std::string &path)> &read) {
    int count = 0;
    for (const std::string &path : test_data_files(folder)) {
        SCOPED_TRACE(path);
        // Taken afresh for each file, so a leak is reported against the file that caused it and
        // not against those after it.
        const int32_t bytes = memory_bytes(), blocks = memory_blocks();
        const bool loaded = read(path);
        // Matches at position 0 only: "valid_box" counts, "invalid_box" does not. Other files may
        // load or be refused; for them just the counters are checked.
        if (fs::path(path).filename().string().rfind("valid", 0) == 0) {
            EXPECT_TRUE(loaded);
        }
        EXPECT_EQ(memory_bytes(), bytes);
        EXPECT_EQ(memory_blocks(), blocks);
        ++count;
    }
    return count;
}

std::string capture_stdout(const std::function<void()> &body) {
    std::fflush(stdout);
    // The capture redirects descriptor 1, beneath the stdio buffer, hence a flush on each side of
    // the body. Captures cannot be nested, so `body` must not start another.
    testing::internal::CaptureStdout();
    body();
    std::fflush(stdout);
    return testing::internal::GetCapturedStdout();
}
