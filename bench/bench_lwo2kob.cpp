// The whole lwo2kob run, as the program does it (banner, reading, conversion,
// writing), on a generated LightWave object of n four-sided polygons: in
// process on the LWOB object and its LWO2 twin, and as a program (a child
// process, start-up included) beside its peer, `assimp info -r` on the LWO2
// twin, which only reads the object and prints what it holds. The peer runs
// when an `assimp` program is on the PATH (Debian: assimp-utils); the figures
// come from one run of this benchmark, side by side.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_support.h"
#include "lwo2kob.h"

namespace {

std::vector<uint8_t> bench_object(int count, bool lwo2) {
    return lwo2 ? bench_lwo2_object(count) : bench_lwob_object(count);
}

void BM_Lwo2kobRun(benchmark::State &state) {
    const std::vector<uint8_t> file = bench_object(static_cast<int>(state.range(0)), state.range(1) != 0);
    BenchDir dir;
    std::string in = dir.file("big.lwo"), out = dir.file("big.kob");
    bench_write_file(in, file);
    std::string program = "lwo2kob";
    char *argv[] = {program.data(), in.data(), out.data(), nullptr};
    {
        Silence quiet;
        for (auto _ : state)
            if (lwo2kob_main(3, argv) != 0) std::abort();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(file.size()));
}

// The built lwo2kob beside this benchmark: build/tools/lwo2kob/lwo2kob.
std::string built_lwo2kob() {
    char self[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return {};
    std::string path(self, static_cast<std::size_t>(n));
    path.erase(path.find_last_of('/'));                 // build/bench
    path.erase(path.find_last_of('/') + 1);             // build/
    return path + "tools/lwo2kob/lwo2kob";
}

// The child processes' processor time per run, in milliseconds.
void report_child_cpu(benchmark::State &state, double cpu_seconds) {
    if (state.iterations() > 0) state.counters["child_cpu_ms"] = cpu_seconds * 1e3 / static_cast<double>(state.iterations());
}

// lwo2kob as a program on the LWOB object, or on the LWO2 twin (lwo2 = 1).
void BM_Lwo2kobProgram(benchmark::State &state) {
    const std::string program = built_lwo2kob();
    if (access(program.c_str(), X_OK) != 0) {
        state.SkipWithError("lwo2kob is not built");
        return;
    }
    const std::vector<uint8_t> file = bench_object(static_cast<int>(state.range(0)), state.range(1) != 0);
    BenchDir dir;
    const std::string in = dir.file("big.lwo"), out = dir.file("big.kob");
    bench_write_file(in, file);
    double cpu = 0;
    for (auto _ : state)
        if (bench_run_quietly({program, in, out}, {}, &cpu) != 0) std::abort();
    report_child_cpu(state, cpu);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(file.size()));
}

// The peer: `assimp info -r` reads the LWO2 twin (and writes nothing).
void BM_AssimpInfoLwo2(benchmark::State &state) {
    const std::vector<uint8_t> file = bench_lwo2_object(static_cast<int>(state.range(0)));
    BenchDir dir;
    const std::string in = dir.file("big.lwo");
    bench_write_file(in, file);
    double cpu = 0;
    if (bench_run_quietly({"assimp", "info", in, "-r"}, {}, &cpu) != 0) {
        state.SkipWithError("no assimp program on the PATH (Debian: assimp-utils), or it refused the object");
        return;
    }
    cpu = 0;
    for (auto _ : state)
        if (bench_run_quietly({"assimp", "info", in, "-r"}, {}, &cpu) != 0) std::abort();
    report_child_cpu(state, cpu);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(file.size()));
}

BENCHMARK(BM_Lwo2kobRun)->Args({60000, 0})->Args({60000, 1})->ArgNames({"polygons", "lwo2"})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Lwo2kobProgram)->Args({60000, 0})->Args({60000, 1})->ArgNames({"polygons", "lwo2"})
    ->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_AssimpInfoLwo2)->Arg(60000)->ArgName("polygons")->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
