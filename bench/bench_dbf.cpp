// dbf on 100 MB of mixed files (scene text, mesh floats, smooth pictures,
// noise; 0.1 to 5 MB each): `dbf c` beside the bare LZO1X-999 compressor on
// the same bytes, file by file, and `dbf x` of that archive beside the bare
// safe LZO1X decompressor on the same streams. dbf runs in a child process, so
// its peak memory (resident, and the counted allocator's peak) is its own; the
// files live on disk only, so the child starts with little of the parent's
// memory (base_rss_MB: the parent's resident size when it forks). dbf's time
// is the child's wall time.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <lzo/lzo1x.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "core/archive.h"
#include "core/memory.h"
#include "dbf.h"

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

// Appends a random word and a number from 0.000 to 99.999 until at least n bytes are there, so the
// last pair may overshoot; the final resize cuts it to n exactly, maybe in mid-word.
Bytes scene_text(std::size_t n, std::mt19937 &rng) {
    static const char *const words[] = {"Vertex ", "Surface ", "KeyFrame ", "Tension ", "{ ", "} ", "\n", "\t"};
    Bytes out;
    char number[32];
    while (out.size() < n) {
        const char *w = words[rng() % 8];
        out.insert(out.end(), w, w + std::strlen(w));
        const int k = std::snprintf(number, sizeof number, "%.3f ", static_cast<double>(rng() % 100000) / 1000.0);
        out.insert(out.end(), number, number + k);
    }
    out.resize(n);
    return out;
}

// Here i is a byte offset, so the sine moves by 0.004 rad per float. Rounding to a whole number
// before dividing by 8 leaves multiples of 0.125, which repeat byte patterns a compressor can
// find. When n is not a multiple of 4, the last one to three bytes stay zero.
Bytes mesh_floats(std::size_t n, std::mt19937 &rng) {
    Bytes out(n);
    for (std::size_t i = 0; i + 4 <= n; i += 4) {
        const float v = std::round(std::sin(static_cast<float>(i) * 0.001f) * 1000.0f + static_cast<float>(rng() % 16)) / 8.0f;
        std::memcpy(out.data() + i, &v, 4);
    }
    return out;
}

// Imitates rows of 256 three-byte pixels: a ramp along the row, a slow ramp down the rows and a
// little noise. Byte 1000 is offset 232 of row 1, so 232 / 3 + 1 gives 78, plus 0 to 2. Sums above
// 255 wrap in the cast.
Bytes picture(std::size_t n, std::mt19937 &rng) {
    Bytes out(n);
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>((i % 768) / 3 + (i / 768) % 64 + rng() % 3);
    return out;
}

Bytes noise(std::size_t n, std::mt19937 &rng) {
    Bytes out(n);
    for (uint8_t &b : out) b = static_cast<uint8_t>(rng());
    return out;
}

Bytes read_whole(const std::string &path) {
    std::FILE *f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) std::abort();
    Bytes b(static_cast<std::size_t>(fs::file_size(path)));
    if (std::fread(b.data(), 1, b.size(), f) != b.size()) std::abort();
    std::fclose(f);
    return b;
}

// The second field of statm is the resident size in pages, hence the multiplication by the page
// size. Gives 0 when the figure can't be read.
double resident_mb() {
    long pages = 0, resident = 0;
    std::FILE *f = std::fopen("/proc/self/statm", "r");
    if (f == nullptr || std::fscanf(f, "%ld %ld", &pages, &resident) != 2) return 0;
    std::fclose(f);
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1 << 20);
}

// The shared input of all benchmarks: the folder with the source files, later also pack.dbf and
// the extracted output. The sources are kept as paths, not contents, and the destructor removes
// the whole folder.
struct Corpus {
    std::string folder;
    std::vector<std::string> files;
    uint64_t total = 0;
    // Runs parallel to unpacked: packed[i] decompresses to unpacked[i] bytes. Both stay empty
    // until read_packed is called.
    std::vector<Bytes> packed;  // the archive's entries as stored, unscrambled, for the bare decompressor
    std::vector<uint32_t> unpacked;

    Corpus() {
        char pattern[] = "/tmp/bench-dbf-XXXXXX";
        if (mkdtemp(pattern) == nullptr) std::abort();
        folder = pattern;
        fs::create_directories(folder + "/files");
        // The fixed seed gives the same sizes and contents in each run, so results can be
        // compared.
        std::mt19937 rng(2024);
        const uint64_t target = 100u << 20;
        for (int i = 0; total < target; ++i) {
            std::size_t n = 100000 + rng() % 5000000;
            // Trims the last file so that total ends at exactly 104 857 600 bytes; that file may
            // be shorter than the usual minimum of 100 000.
            if (total + n > target) n = static_cast<std::size_t>(target - total);
            // Of ten files in a row, four are text, three mesh floats, two pictures and one noise.
            const Bytes b = i % 10 < 4 ? scene_text(n, rng)
                            : i % 10 < 7 ? mesh_floats(n, rng)
                            : i % 10 < 9 ? picture(n, rng)
                                         : noise(n, rng);
            files.push_back(folder + "/files/file" + std::to_string(i) + ".bin");
            std::FILE *f = std::fopen(files.back().c_str(), "wb");
            if (f == nullptr || std::fwrite(b.data(), 1, b.size(), f) != b.size()) std::abort();
            std::fclose(f);
            total += n;
        }
        // LZO must be initialised before the bare compressor and decompressor are called.
        if (lzo_init() != LZO_E_OK) std::abort();
    }
    ~Corpus() {
        std::error_code ec;
        fs::remove_all(folder, ec);
    }

    // Needs pack.dbf to exist already and aborts if it can't be opened. Loads once: later calls
    // return as soon as packed holds something.
    void read_packed() {
        if (!packed.empty()) return;
        Archive *a = archive_open((folder + "/pack.dbf").c_str());
        if (a == nullptr) std::abort();
        for (ArchiveEntry *e = a->entries; e != nullptr; e = e->next) {
            if (!(e->flags & ARCHIVE_COMPRESSED)) continue;  // stored plain: nothing to decompress
            Bytes b(e->stored_size);
            std::FILE *f = a->file;
            if (fseeko(f, e->offset, SEEK_SET) != 0 || std::fread(b.data(), 1, b.size(), f) != b.size()) std::abort();
            // The scramble step undoes itself, so applying it to the stored bytes gives back the
            // LZO1X stream.
            if (e->flags & ARCHIVE_SCRAMBLED) archive_scramble(b.data(), e->stored_size);
            packed.push_back(std::move(b));
            unpacked.push_back(e->unpacked_size);
        }
        archive_close(a);
    }
};

Corpus &corpus() {
    static Corpus c;
    return c;
}

struct Run {
    bool ok = false;
    double seconds = 0, cpu_seconds = 0, rss_mb = 0, base_rss_mb = 0, counted_peak_mb = 0;
};

// Runs dbf_main in a child process.
Run spawn_dbf(std::vector<std::string> args) {
    Run run;
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) std::abort();
    // Taken before the fork, since the child starts out sharing these pages and they can count
    // towards its own peak.
    run.base_rss_mb = resident_mb();
    const auto begin = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        // The corpus must have been built before the fork; otherwise the child would build one of
        // its own here, inside the measured time.
        if (chdir(corpus().folder.c_str()) != 0) _exit(126);
        args.insert(args.begin(), "dbf");
        std::vector<char *> argv;
        for (std::string &a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        const int status = dbf_main(static_cast<int>(args.size()), argv.data());
        const int32_t peak = memory_peak_bytes();
        // Four bytes fit in the pipe's buffer, so the child doesn't block although the parent
        // reads only after waiting for it.
        if (write(pipe_fds[1], &peak, sizeof peak) != sizeof peak) _exit(125);
        // _exit skips static destructors; a plain exit would run the child's copy of ~Corpus and
        // delete the folder the parent still uses.
        _exit(status);
    }
    // With the parent's write end closed, a child that dies before reporting makes the read below
    // return 0 instead of blocking for ever.
    close(pipe_fds[1]);
    int status = 0;
    rusage usage{};
    // wait4 returns the usage of this child alone, where RUSAGE_CHILDREN would mix in the earlier
    // ones.
    wait4(pid, &status, 0, &usage);
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    int32_t peak = 0;
    run.ok = read(pipe_fds[0], &peak, sizeof peak) == sizeof peak && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    close(pipe_fds[0]);
    run.cpu_seconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                      static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    // Linux gives ru_maxrss in KiB, so this is in units of 2^20 bytes, while the counted peak
    // below is in units of 10^6.
    run.rss_mb = static_cast<double>(usage.ru_maxrss) / 1024.0;
    run.counted_peak_mb = peak / 1e6;
    return run;
}

// Runs dbf as one timed iteration and reports the child's figures.
void run_dbf(benchmark::State &state, const std::vector<std::string> &args) {
    const Run run = spawn_dbf(args);
    if (!run.ok) state.SkipWithError("dbf failed");
    // Takes effect only for benchmarks registered with UseManualTime. The counters are overwritten
    // each time, so they show the last iteration.
    state.SetIterationTime(run.seconds);
    state.counters["cpu_s"] = run.cpu_seconds;
    state.counters["rss_MB"] = run.rss_mb;
    state.counters["base_rss_MB"] = run.base_rss_mb;
    state.counters["counted_peak_MB"] = run.counted_peak_mb;
}

void BM_DbfCreate(benchmark::State &state) {
    Corpus &c = corpus();
    for (auto _ : state) {
        // Starts without an old archive; the new one stays behind for the reading benchmarks.
        std::remove((c.folder + "/pack.dbf").c_str());
        run_dbf(state, {"c", "pack.dbf", "files"});
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * c.total));
}

void BM_BareCompress999(benchmark::State &state) {
    Corpus &c = corpus();
    Bytes out;
    Bytes work(LZO1X_999_MEM_COMPRESS);
    for (auto _ : state) {
        for (const std::string &path : c.files) {
            // Reading the file and sizing the buffer stay outside the measured time, which leaves
            // compression only.
            state.PauseTiming();
            const Bytes f = read_whole(path);
            // Room for LZO's worst case, where incompressible input grows: 1 000 000 bytes get a
            // buffer of 1 062 567.
            out.resize(f.size() + f.size() / 16 + 64 + 3);
            state.ResumeTiming();
            lzo_uint n = out.size();
            if (lzo1x_999_compress(f.data(), f.size(), out.data(), &n, work.data()) != LZO_E_OK)
                state.SkipWithError("compression failed");
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * c.total));
}

void BM_DbfExtract(benchmark::State &state) {
    Corpus &c = corpus();
    // Packs the corpus first if no archive is there, so this benchmark can also run alone.
    if (!fs::exists(c.folder + "/pack.dbf") && !spawn_dbf({"c", "pack.dbf", "files"}).ok) std::abort();
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove_all(c.folder + "/out");
        state.ResumeTiming();
        run_dbf(state, {"x", "pack.dbf", "-C", "out"});
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * c.total));
}

// The format's own part of extraction: every entry read (and unscrambled and
// decompressed) into memory through the library, without writing files.
void BM_ArchiveReadAll(benchmark::State &state) {
    Corpus &c = corpus();
    if (!fs::exists(c.folder + "/pack.dbf") && !spawn_dbf({"c", "pack.dbf", "files"}).ok) std::abort();
    Bytes out;
    for (auto _ : state) {
        Archive *a = archive_open((c.folder + "/pack.dbf").c_str());
        if (a == nullptr) std::abort();
        for (ArchiveEntry *e = a->entries; e != nullptr; e = e->next) {
            // The buffer only grows, so it ends up as large as the largest entry and is reused for
            // smaller ones.
            if (out.size() < e->unpacked_size) out.resize(e->unpacked_size);
            if (!archive_read(e, out.data(), out.size())) state.SkipWithError("archive_read failed");
        }
        archive_close(a);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * c.total));
}

void BM_BareDecompressSafe(benchmark::State &state) {
    Corpus &c = corpus();
    c.read_packed();
    Bytes out;
    uint64_t bytes = 0;
    for (auto _ : state) {
        bytes = 0;
        for (std::size_t i = 0; i < c.packed.size(); ++i) {
            out.resize(c.unpacked[i]);
            // On entry n is the room in out, which the safe decompressor won't exceed; on return
            // it is the length produced.
            lzo_uint n = out.size();
            if (lzo1x_decompress_safe(c.packed[i].data(), c.packed[i].size(), out.data(), &n, nullptr) != LZO_E_OK)
                state.SkipWithError("decompression failed");
            bytes += n;
        }
    }
    // Counts the decompressed bytes of one pass rather than c.total, because entries stored plain
    // are left out of packed.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
    state.counters["entries"] = static_cast<double>(c.packed.size());
}

}  // namespace

// Benchmarks run in the order registered: this one leaves the pack.dbf that BM_BareDecompressSafe
// needs and can't create itself.
BENCHMARK(BM_DbfCreate)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_BareCompress999)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_DbfExtract)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ArchiveReadAll)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareDecompressSafe)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
