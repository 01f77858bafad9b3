// What the benchmarks share: a generated LightWave object of n points and n
// four-sided polygons, scratch files, and a guard that keeps the readers' and
// writers' progress lines out of the benchmark's report.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "core/memory.h"

extern char **environ;

// Runs a program (looked for on the PATH when its name holds no '/') with
// standard input, output and error on /dev/null, in `cwd` unless it is empty.
// Its exit status, or -1 when it could not be started or did not exit. The
// child's processor time (user and system) is added to `*cpu_seconds` when it
// is given: on a busy machine a short child's wall time is mostly waiting.
inline int bench_run_quietly(const std::vector<std::string> &argv, const std::string &cwd = {},
                             double *cpu_seconds = nullptr) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    for (int fd = 0; fd < 3; ++fd) posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", O_RDWR, 0);
    if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    std::vector<char *> args;
    for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    rusage usage{};
    if (spawned != 0 || wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status)) return -1;
    if (cpu_seconds != nullptr)
        *cpu_seconds += static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                        static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    return WEXITSTATUS(status);
}

// The peak resident set, in MB, of one run of a program started afresh with
// standard input, output and error on /dev/null; -1 when it did not run or
// failed. A process started straight from this one would be charged this
// process's own peak (the address space it leaves at exec counts towards the
// peak), so the program is started by a small launcher: this executable
// again, which bench_main runs as the launcher when asked with "--peak-of".
inline double bench_program_peak_mb(const std::vector<std::string> &argv) {
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    int pipe_fd[2];
    if (n <= 0 || pipe(pipe_fd) != 0) return -1;
    self[n] = '\0';
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fd[1], 1);
    posix_spawn_file_actions_addclose(&actions, pipe_fd[0]);
    std::vector<char *> args = {self, const_cast<char *>("--peak-of")};
    for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, self, &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(pipe_fd[1]);
    char text[64] = {};
    std::size_t got = 0;
    for (ssize_t r; got + 1 < sizeof text && (r = read(pipe_fd[0], text + got, sizeof text - 1 - got)) > 0;)
        got += static_cast<std::size_t>(r);
    close(pipe_fd[0]);
    int status = 0;
    if (spawned != 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    return std::atof(text);
}

// A benchmark's main: the launcher of bench_program_peak_mb when asked, else
// the benchmarks.
#define BENCH_MAIN_WITH_PEAKS()                                                             \
    int main(int argc, char **argv) {                                                       \
        if (argc > 2 && std::string(argv[1]) == "--peak-of") return bench_peak_launcher(argv + 2); \
        benchmark::Initialize(&argc, argv);                                                 \
        if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;                   \
        benchmark::RunSpecifiedBenchmarks();                                                \
        benchmark::Shutdown();                                                              \
        return 0;                                                                           \
    }

// Runs argv[0] with its arguments quietly and prints its peak resident set in MB.
inline int bench_peak_launcher(char **argv) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    for (int fd = 0; fd < 3; ++fd)
        if (fd != 1) posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", O_RDWR, 0);
    const int out = fcntl(1, F_DUPFD_CLOEXEC, 3);  // the report's way out, not the program's
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_RDWR, 0);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    rusage usage{};
    if (spawned != 0 || wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return 1;
    const std::string text = std::to_string(static_cast<double>(usage.ru_maxrss) / 1e3);
    return write(out, text.data(), text.size()) == static_cast<ssize_t>(text.size()) ? 0 : 1;
}

// Big-endian IFF bytes, as a modeller writes them.
struct BenchLwob {
    std::vector<uint8_t> b;
    void u8(uint32_t v) { b.push_back(static_cast<uint8_t>(v)); }
    void u16(uint32_t v) { u8(v >> 8), u8(v); }
    void u32(uint32_t v) { u16(v >> 16), u16(v); }
    void f32(float v) { u32(std::bit_cast<uint32_t>(v)); }
    void text(const std::string &s) {  // NUL-terminated, padded to even length
        for (char c : s) u8(static_cast<uint8_t>(c));
        u8(0);
        if (s.size() % 2 == 0) u8(0);
    }
    void id(const char *s) {
        for (int i = 0; i < 4; ++i) u8(static_cast<uint8_t>(s[i]));
    }
    size_t begin_chunk(const char *chunk_id) {
        id(chunk_id);
        u32(0);
        return b.size();
    }
    void end_chunk(size_t start) {
        const uint32_t size = static_cast<uint32_t>(b.size() - start);
        for (int i = 0; i < 4; ++i) b[start - 1 - i] = static_cast<uint8_t>(size >> (8 * i));
    }
};

// n points and n four-sided polygons, alternating between a planar-mapped
// textured surface and a plain one, so the KOB file holds as many 44-byte
// textured triangles as 20-byte plain ones. Point indices are 16 bits in the
// format, so the polygons span a grid of at most 256 x 256 of the points and
// repeat over it.
inline std::vector<uint8_t> bench_lwob_object(int count) {
    constexpr int grid = 256;
    BenchLwob o;
    o.id("FORM");
    const size_t form = o.b.size() + 4;
    o.u32(0);
    o.id("LWOB");
    size_t c = o.begin_chunk("PNTS");
    for (int i = 0; i < count; ++i) {
        o.f32(static_cast<float>(i % grid));
        o.f32(static_cast<float>(i / (grid * grid)));
        o.f32(static_cast<float>(i / grid % grid));
    }
    o.end_chunk(c);
    c = o.begin_chunk("SRFS");
    o.text("Ground");
    o.text("Grass");
    o.end_chunk(c);
    c = o.begin_chunk("POLS");
    const int rows = std::min(count / grid, grid);  // rows of the grid that exist as points
    for (int q = 0; q < count; ++q) {
        const int cell = q % ((rows - 1) * (grid - 1));
        const int a = cell / (grid - 1) * grid + cell % (grid - 1);
        o.u16(4);
        o.u16(a), o.u16(a + 1), o.u16(a + grid + 1), o.u16(a + grid);
        o.u16(1 + q % 2);
    }
    o.end_chunk(c);
    c = o.begin_chunk("SURF");
    o.text("Ground");
    o.id("CTEX"), o.u16(18), o.text("Planar Image Map");
    o.id("TIMG"), o.u16(14), o.text("img/grass.iff");
    o.id("TFLG"), o.u16(2), o.u16(2);
    o.id("TSIZ"), o.u16(12), o.f32(256), o.f32(1), o.f32(256);
    o.end_chunk(c);
    o.end_chunk(form);
    return o.b;
}

// The same object as an LWO2 file (TAGS, LAYR, PNTS, POLS FACE, PTAG SURF,
// CLIP, SURF with a planar image block), so the two readers can be compared.
// Point indices are variable-length; the grid keeps them below 0xFF00.
inline std::vector<uint8_t> bench_lwo2_object(int count) {
    constexpr int grid = 256;
    BenchLwob o;
    o.id("FORM");
    const size_t form = o.b.size() + 4;
    o.u32(0);
    o.id("LWO2");
    size_t c = o.begin_chunk("TAGS");
    o.text("Ground");
    o.text("Grass");
    o.end_chunk(c);
    c = o.begin_chunk("LAYR");
    o.u16(0), o.u16(0), o.f32(0), o.f32(0), o.f32(0), o.text("");
    o.end_chunk(c);
    c = o.begin_chunk("PNTS");
    for (int i = 0; i < count; ++i) {
        o.f32(static_cast<float>(i % grid));
        o.f32(static_cast<float>(i / (grid * grid)));
        o.f32(static_cast<float>(i / grid % grid));
    }
    o.end_chunk(c);
    c = o.begin_chunk("POLS");
    o.id("FACE");
    const int rows = std::min(count / grid, grid);
    for (int q = 0; q < count; ++q) {
        const int cell = q % ((rows - 1) * (grid - 1));
        const int a = cell / (grid - 1) * grid + cell % (grid - 1);
        o.u16(4);
        o.u16(a), o.u16(a + 1), o.u16(a + grid + 1), o.u16(a + grid);
    }
    o.end_chunk(c);
    c = o.begin_chunk("PTAG");
    o.id("SURF");
    for (int q = 0; q < count; ++q) {
        if (q < 0xFF00) {
            o.u16(static_cast<uint32_t>(q));
        } else {
            o.u32(0xFF000000u | static_cast<uint32_t>(q));
        }
        o.u16(static_cast<uint32_t>(q % 2));
    }
    o.end_chunk(c);
    c = o.begin_chunk("CLIP");
    o.u32(1), o.id("STIL"), o.u16(14), o.text("img/grass.iff");
    o.end_chunk(c);
    c = o.begin_chunk("SURF");
    o.text("Ground"), o.text("");
    o.id("BLOK"), o.u16(18 + 26 + 8 + 8 + 8);
    o.id("IMAP"), o.u16(12), o.text("\x80"), o.id("CHAN"), o.u16(4), o.id("COLR");
    o.id("TMAP"), o.u16(20), o.id("SIZE"), o.u16(14), o.f32(256), o.f32(1), o.f32(256), o.u16(0);
    o.id("PROJ"), o.u16(2), o.u16(0);
    o.id("AXIS"), o.u16(2), o.u16(1);
    o.id("IMAG"), o.u16(2), o.u16(1);
    o.end_chunk(c);
    o.end_chunk(form);
    return o.b;
}

// A scratch folder under /tmp, removed with the files named through it.
class BenchDir {
public:
    BenchDir() {
        char name[] = "/tmp/kestrin-bench-XXXXXX";
        if (mkdtemp(name) == nullptr) std::abort();
        path_ = name;
    }
    ~BenchDir() {
        for (const std::string &f : files_) std::remove(f.c_str());
        rmdir(path_.c_str());
    }
    BenchDir(const BenchDir &) = delete;
    BenchDir &operator=(const BenchDir &) = delete;
    std::string file(const std::string &name) {
        files_.push_back(path_ + "/" + name);
        return files_.back();
    }

private:
    std::string path_;
    std::vector<std::string> files_;
};

inline void bench_write_file(const std::string &path, const std::vector<uint8_t> &bytes) {
    std::FILE *f = std::fopen(path.c_str(), "wb");
    if (f == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) std::abort();
    std::fclose(f);
}

// Sends standard output to /dev/null while it lives.
class Silence {
public:
    Silence() {
        std::cout.flush();
        std::fflush(stdout);
        saved_ = dup(1);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        close(null);
    }
    ~Silence() {
        std::fflush(stdout);
        dup2(saved_, 1);
        close(saved_);
    }
    Silence(const Silence &) = delete;
    Silence &operator=(const Silence &) = delete;

private:
    int saved_;
};

// A program built beside the running benchmark: build/tools/<name>/<name>
// for build/bench/bench_*; empty when the benchmark's own path is unknown.
inline std::string bench_built_program(const std::string &name) {
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return {};
    std::string path(self, static_cast<std::size_t>(n));
    path.erase(path.find_last_of('/'));      // build/bench
    path.erase(path.find_last_of('/') + 1);  // build/
    return path + "tools/" + name + "/" + name;
}

// The memory peaks of one run: the counted allocator's and the resident set's.
struct BenchPeak {
    double counted_mb = 0, resident_mb = 0;
};

// Runs `run` in a child process, so that its peaks are its own and not those
// of the runs this process has made; counted_mb is -1e-6 when the run failed.
inline BenchPeak bench_child_peak(const std::function<bool()> &run) {
    int pipe_fd[2];
    if (pipe(pipe_fd) != 0) return {};
    const pid_t pid = fork();
    if (pid == 0) {
        close(pipe_fd[0]);
        const int32_t peak = run() ? memory_peak_bytes() : -1;
        if (write(pipe_fd[1], &peak, sizeof peak) != sizeof peak) _exit(1);
        _exit(0);
    }
    close(pipe_fd[1]);
    int32_t counted = -1;
    if (read(pipe_fd[0], &counted, sizeof counted) != sizeof counted) counted = -1;
    close(pipe_fd[0]);
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    return BenchPeak{counted / 1e6, usage.ru_maxrss / 1e3};
}
