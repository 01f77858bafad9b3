// lws2ksn on a version 3 scene of 50 objects animated over 1000 frames: each
// object loads a small LWO2 object and moves on envelopes of every span shape
// (TCB, Hermite, Bezier, linear, stepped, 2D Bezier) with repeating and
// oscillating behaviours; the whole run, writing the KSN file and 50 KOB
// files. The counter "keys" is the number of track keys written.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_lws_files.h"
#include "lws2ksn.h"

namespace {

constexpr int OBJECTS = 50;
constexpr int FRAMES = 1000;

void BM_Lws2ksnVersion3(benchmark::State &state) {
    BenchDir dir;
    (void)dir.file("scene.ksn");
    const std::string folder = bench_write_lws_scene(dir, OBJECTS, FRAMES);
    char previous[4096];
    if (getcwd(previous, sizeof previous) == nullptr) std::abort();
    if (chdir(folder.c_str()) != 0) std::abort();
    {
        Silence quiet;
        for (auto _ : state) {
            char name[] = "lws2ksn", in[] = "scene.lws", ksn[] = "scene.ksn";
            char *argv[] = {name, in, ksn, nullptr};
            if (lws2ksn_main(3, argv) != 0) std::abort();
        }
    }
    std::FILE *f = std::fopen("scene.ksn", "r");
    long keys = 0;
    char line[512];
    while (f != nullptr && std::fgets(line, sizeof line, f) != nullptr)
        if (std::string(line).find("KEY ") != std::string::npos) ++keys;
    if (f != nullptr) std::fclose(f);
    state.counters["keys"] = static_cast<double>(keys);
    if (chdir(previous) != 0) std::abort();
}

BENCHMARK(BM_Lws2ksnVersion3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
