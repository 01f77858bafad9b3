// ksn2gltf's whole runs, in process:
//
// - the generated bench scene of bench_lws2ksn (50 objects, each a small LWO2
//   object, moving over 1000 frames on envelopes of every span shape),
//   converted once by lws2ksn and then exported to .glb: translation and
//   scale splines, rotations sampled at 1001 frames;
// - a KOB mesh of 1 002 528 smooth triangles (a 709 x 709 grid of vertices)
//   exported to .glb, beside what it cannot go below: the KOB's load plus one
//   fwrite of as many bytes as the .glb holds (the counter "load_fwrite_ms",
//   timed after each export, outside the benchmark's own time); the counter
//   "vs_load_fwrite" is the export's time over it.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_lws_files.h"
#include "bench_support.h"
#include "ksn2gltf.h"
#include "lws2ksn.h"
#include "object/kob_file.h"

namespace {

constexpr int OBJECTS = 50;
constexpr int FRAMES = 1000;
constexpr int32_t GRID = 709;  // vertices a side: 2 x 708 x 708 triangles

int run_ksn2gltf(const std::string &input, const std::string &output) {
    std::string name = "ksn2gltf", in = input, out = output;
    char *argv[] = {name.data(), in.data(), out.data(), nullptr};
    return ksn2gltf_main(3, argv);
}

void BM_Ksn2gltfBenchScene(benchmark::State &state) {
    BenchDir dir;
    (void)dir.file("scene.ksn"), (void)dir.file("scene.glb");
    const std::string folder = bench_write_lws_scene(dir, OBJECTS, FRAMES);
    char previous[4096];
    if (getcwd(previous, sizeof previous) == nullptr) std::abort();
    if (chdir(folder.c_str()) != 0) std::abort();
    {
        Silence quiet;
        char name[] = "lws2ksn", in[] = "scene.lws", out[] = "scene.ksn";
        char *argv[] = {name, in, out, nullptr};
        if (lws2ksn_main(3, argv) != 0) std::abort();
        for (auto _ : state)
            if (run_ksn2gltf("scene.ksn", "scene.glb") != 0) std::abort();
    }
    std::FILE *f = std::fopen("scene.glb", "rb");
    if (f != nullptr && std::fseek(f, 0, SEEK_END) == 0)
        state.counters["glb_bytes"] = static_cast<double>(std::ftell(f));
    if (f != nullptr) std::fclose(f);
    if (chdir(previous) != 0) std::abort();
}
BENCHMARK(BM_Ksn2gltfBenchScene)->Unit(benchmark::kMillisecond);

// The grid, saved as a KOB file.
void write_grid(const std::string &path) {
    KobObject *o = kob_new();
    o->nummaterial = 1;
    o->numvertex = GRID * GRID;
    o->numsurface = 2 * (GRID - 1) * (GRID - 1);
    if (!kob_alloc_arrays(o)) std::abort();
    o->materials[0].flags = KOB_GOURAUD;
    o->materials[0].color[0] = 200;
    for (int32_t y = 0; y < GRID; ++y)
        for (int32_t x = 0; x < GRID; ++x)
            o->orgvertex[y * GRID + x] = {static_cast<float>(x), static_cast<float>((x * 7 + y * 3) % 5),
                                          static_cast<float>(y)};
    int32_t s = 0;
    for (int32_t y = 0; y + 1 < GRID; ++y)
        for (int32_t x = 0; x + 1 < GRID; ++x) {
            const int32_t v = y * GRID + x;
            o->surfaces[s++] = {KOB_TRIANGLE, 0, {v, v + 1, v + GRID + 1}, {}, {}};
            o->surfaces[s++] = {KOB_TRIANGLE, 0, {v, v + GRID + 1, v + GRID}, {}, {}};
        }
    {
        Silence quiet;
        if (!kob_save(path.c_str(), o)) std::abort();
    }
    kob_free(o);
}

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The floor: the KOB's load and one fwrite of `bytes` bytes into a new file.
double load_and_fwrite(const std::string &kob, const std::string &path, const std::vector<char> &bytes) {
    const auto start = std::chrono::steady_clock::now();
    KobObject *o = kob_load(kob.c_str(), nullptr);
    if (o == nullptr) std::abort();
    std::FILE *f = std::fopen(path.c_str(), "wb");
    if (f == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() || std::fclose(f) != 0)
        std::abort();
    const double t = seconds_since(start);
    kob_free(o);
    return t;
}

void BM_Ksn2gltfMillionTriangles(benchmark::State &state) {
    BenchDir dir;
    const std::string kob = dir.file("grid.kob"), glb = dir.file("grid.glb"), plain = dir.file("plain.bin");
    write_grid(kob);
    {
        Silence quiet;
        if (run_ksn2gltf(kob, glb) != 0) std::abort();
    }
    std::FILE *f = std::fopen(glb.c_str(), "rb");
    if (f == nullptr || std::fseek(f, 0, SEEK_END) != 0) std::abort();
    const std::vector<char> bytes(static_cast<std::size_t>(std::ftell(f)), 'x');
    std::fclose(f);
    // Each round times the export and then its floor, so both meet the
    // machine in the same state.
    double exported = 0, floor = 0;
    for (auto _ : state) {
        {
            Silence quiet;
            const auto start = std::chrono::steady_clock::now();
            if (run_ksn2gltf(kob, glb) != 0) std::abort();
            exported += seconds_since(start);
        }
        state.PauseTiming();
        floor += load_and_fwrite(kob, plain, bytes);
        state.ResumeTiming();
    }
    const auto runs = static_cast<double>(state.iterations());
    state.counters["glb_bytes"] = static_cast<double>(bytes.size());
    state.counters["load_fwrite_ms"] = floor / runs * 1000;
    state.counters["vs_load_fwrite"] = exported / floor;
}
BENCHMARK(BM_Ksn2gltfMillionTriangles)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
