// Whole 2kim runs on a 4096 x 4096 true-colour TGA picture, in process: to an
// 8-bit (quantized), a 16-bit and a 32-bit plane one run each, and the three
// runs in a row that leave one KIM file holding all three planes; and to an
// 8-bit plane from 2048 x 2048 fractal noise, where nearly every pixel has a
// colour of its own and the quantizer's lookup dominates. Reports the
// time of a run and its peak memory: the counted allocator's peak and the
// process's peak resident size, both measured once per case in a child
// process of its own, since neither peak can be lowered within a process.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "2kim.h"
#include "bench_picture.h"
#include "bench_support.h"
#include "core/memory.h"

namespace {

constexpr int SIDE = 4096;
constexpr int NOISE_SIDE = 2048;

// Uncompressed true colour, 24 bits, top row first.
void write_tga(const std::string &path, const std::vector<uint8_t> &rgb, int side) {
    std::FILE *f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) std::abort();
    const auto lo = static_cast<uint8_t>(side & 0xFF), hi = static_cast<uint8_t>(side >> 8);
    const uint8_t header[18] = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, lo, hi, lo, hi, 24, 0x20};
    std::fwrite(header, 1, sizeof header, f);
    std::vector<uint8_t> row(size_t(side) * 3);
    for (int y = 0; y < side; ++y) {
        for (int x = 0; x < side; ++x) {
            const uint8_t *p = &rgb[(size_t(y) * side + x) * 3];
            row[x * 3] = p[2];
            row[x * 3 + 1] = p[1];
            row[x * 3 + 2] = p[0];
        }
        std::fwrite(row.data(), 1, row.size(), f);
    }
    std::fclose(f);
}

struct Workspace {
    std::string dir;

    Workspace() {
        char name[] = "/tmp/kestrin-bench-XXXXXX";
        if (mkdtemp(name) == nullptr) std::abort();
        dir = name;
        write_tga(dir + "/picture.tga", bench_landscape(SIDE, SIDE), SIDE);
        write_tga(dir + "/noise.tga", bench_fractal_noise(NOISE_SIDE, NOISE_SIDE), NOISE_SIDE);
    }
    ~Workspace() {
        for (const char *name : {"/picture.tga", "/noise.tga", "/out.kim"}) std::remove((dir + name).c_str());
        rmdir(dir.c_str());
    }
};

Workspace &workspace() {
    static Workspace w;
    static const int entered = chdir(w.dir.c_str());
    if (entered != 0) std::abort();
    return w;
}

using Runs = std::vector<std::vector<std::string>>;

// The 2kim command lines of a case, run in the workspace folder.
Runs case_runs(const std::string &which) {
    if (which == "all")
        return {{"-8", "picture.tga", "out.kim"}, {"-16", "out.kim", "out.kim"}, {"-32", "out.kim", "out.kim"}};
    if (which == "noise8") return {{"-8", "noise.tga", "out.kim"}};
    return {{"-" + which, "picture.tga", "out.kim"}};
}

// Runs 2kim with its trace sent to /dev/null; false when a run fails.
bool run_quietly(const Runs &runs) {
    std::fflush(stdout);
    const int saved = dup(1), null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    bool ok = true;
    for (const auto &args : runs) {
        std::vector<std::string> strings = {"2kim"};
        strings.insert(strings.end(), args.begin(), args.end());
        std::vector<char *> argv;
        for (std::string &s : strings) argv.push_back(s.data());
        argv.push_back(nullptr);
        ok = ok && main_2kim(static_cast<int>(strings.size()), argv.data()) == 0;
    }
    std::fflush(stdout);
    dup2(saved, 1);
    close(null);
    close(saved);
    return ok;
}

// Every case's peaks, measured before any run of this process raises its own peaks.
const std::map<std::string, BenchPeak> &peaks() {
    static const std::map<std::string, BenchPeak> all = [] {
        workspace();
        std::map<std::string, BenchPeak> m;
        for (const char *which : {"8", "16", "32", "all", "noise8"})
            m[which] = bench_child_peak([runs = case_runs(which)] { return run_quietly(runs); });
        return m;
    }();
    return all;
}

void run_case(benchmark::State &state, const std::string &which) {
    const BenchPeak peak = peaks().at(which);
    const Runs runs = case_runs(which);
    for (auto _ : state)
        if (!run_quietly(runs)) state.SkipWithError("2kim failed");
    const int64_t side = which == "noise8" ? NOISE_SIDE : SIDE;
    state.SetItemsProcessed(state.iterations() * side * side);
    state.counters["peak_counted_MB"] = peak.counted_mb;
    state.counters["peak_resident_MB"] = peak.resident_mb;
}

void BM_2kimTo8(benchmark::State &state) { run_case(state, "8"); }
void BM_2kimTo16(benchmark::State &state) { run_case(state, "16"); }
void BM_2kimTo32(benchmark::State &state) { run_case(state, "32"); }
void BM_2kimAllPlanes(benchmark::State &state) { run_case(state, "all"); }
void BM_2kimNoiseTo8(benchmark::State &state) { run_case(state, "noise8"); }

}  // namespace

BENCHMARK(BM_2kimTo8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_2kimTo16)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_2kimTo32)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_2kimAllPlanes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_2kimNoiseTo8)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
