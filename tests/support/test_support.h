// Helpers shared by the tests: scratch folders, byte builders, running the
// programs and reading files back.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;

// A fresh folder under the system's temporary folder, removed with everything
// in it when the object goes. With enter = true the process works inside it
// until the object goes (the programs write obj<n>.kob to the current folder).
class TempDir {
public:
    explicit TempDir(bool enter = false);
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const std::string &path() const { return path_; }
    std::string file(const std::string &name) const { return path_ + "/" + name; }

private:
    std::string path_;
    std::string previous_;
};

// Appends fixed-width values in either byte order.
struct ByteWriter {
    Bytes bytes;
    ByteWriter &u8(uint32_t v);
    ByteWriter &u16le(uint32_t v);
    ByteWriter &u32le(uint32_t v);
    ByteWriter &f32le(float v);
    ByteWriter &u16be(uint32_t v);
    ByteWriter &u32be(uint32_t v);
    ByteWriter &f32be(float v);
    ByteWriter &text(const std::string &s, bool with_nul = false);
    ByteWriter &raw(const Bytes &b);
    ByteWriter &zeros(size_t n);
};

// `name` in a field of `width` bytes, zero-filled after it and cut to the
// width: the fixed name fields of binary formats.
Bytes name_field(const std::string &name, size_t width);

Bytes read_file(const std::string &path);
std::string read_text(const std::string &path);
void write_file(const std::string &path, const Bytes &data);
void write_text(const std::string &path, const std::string &text);
bool file_exists(const std::string &path);
// True when `path` is a character device (check before writing to /dev/full:
// where it is missing, or a plain file, a write would fill a file instead).
bool is_character_device(const std::string &path);

struct ProgramResult {
    std::string out;
    std::string err;
    int status = -1;  // exit status as a shell sees it (0..255)
};

// Runs a program with arguments in `cwd`, standard input empty. `in_child`,
// when given, runs in the child just before the program starts (to give up
// root, say); a false result ends the child with status 125.
ProgramResult run_program(const std::string &program, const std::vector<std::string> &args,
                          const std::string &cwd = ".", const std::function<bool()> &in_child = nullptr);

// What run_program_limited does to the child before the program starts.
// OneBlockFiles: files may grow to 512 bytes only, SIGXFSZ ignored, so a
// write past that fails with "File too large" (a full disk without a mount).
// Unprivileged: when the tests run as root, the program runs as nobody (so a
// read-only folder refuses it as it refuses a user; what it reads must be
// open to others); otherwise nothing changes.
enum class ChildLimit { None, OneBlockFiles, Unprivileged };
ProgramResult run_program_limited(ChildLimit limit, const std::string &program, const std::vector<std::string> &args,
                                  const std::string &cwd = ".");

// The names of everything under `folder` (relative, sorted): what a run left behind.
std::vector<std::string> folder_listing(const std::string &folder);

// One bad output of a program's table: the path to give it, how its child
// runs, and the system's reason the message must name.
struct BadOutput {
    std::string output;
    ChildLimit limit;
    std::string reason;
};
// Makes in `dir` what the bad outputs need (the folder opened to every user,
// a read-only folder "ro", a folder "sub") and lists them for an output file
// named `name`: a missing folder, the read-only folder (run as nobody), a
// folder's name, `too_large` under the one-block file limit, and /dev/full
// where it is a character device.
std::vector<BadOutput> bad_outputs(const std::string &dir, const std::string &name, const std::string &too_large);

// The path of a built program: build/tools/<name>/<name>.
std::string program_path(const std::string &name);

// The files of tests/data/<folder>, sorted by name; empty when there is no such
// folder. Regression folders (tests/data/regress/<reader>) hold every input that
// once crashed or misbehaved a reader, replayed by that reader's tests.
std::vector<std::string> test_data_files(const std::string &folder);

// Replays every file of the regression folder tests/data/<folder> through
// `read`, which loads the file, checks and frees what it got, and returns
// whether the file loaded. A file whose name starts with "valid" must load;
// every read must end with the memory counters where they were. Returns the
// number of files replayed.
int replay_regressions(const std::string &folder, const std::function<bool(const std::string &path)> &read);

// Standard output written while `body` runs (flushed first, so buffered text
// from before stays out of it and nothing written inside is lost).
std::string capture_stdout(const std::function<void()> &body);
