// ksn2gltf's whole runs, in process:
//
// - the generated bench scene of bench_lws2ksn (50 objects, each a small LWO2
//   object, moving over 1000 frames on envelopes of every span shape),
//   converted once by lws2ksn and then exported to .glb: translation and
//   scale splines, rotations sampled at 1001 frames;
// - a KOB mesh of 1 002 528 smooth triangles (a 709 x 709 grid of vertices)
//   exported to .glb (ksn2gltf's whole run, KOB load and file write included),
//   beside what it cannot go below: the KOB's load plus one fwrite of as many
//   bytes as the .glb holds (the counter "load_fwrite_ms"). Each side runs in
//   a fresh process and times itself there; the counter "vs_load_fwrite" is
//   the export's time over the floor's.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

constexpr char CHILD_SWITCH[] = "--timed-child";

// Writes the seconds a child took to `report`; its exit status.
int report_seconds(double t, const char *report) {
    std::FILE *r = std::fopen(report, "w");
    return r != nullptr && std::fprintf(r, "%.9f\n", t) >= 0 && std::fclose(r) == 0 ? 0 : 1;
}

// The floor: the KOB's load and one fwrite of `bytes` bytes (made before the
// clock starts) into a new file.
int load_and_fwrite(const char *kob, const char *path, std::size_t bytes, const char *report) {
    const std::vector<char> data(bytes, 'x');
    const auto start = std::chrono::steady_clock::now();
    KobObject *o = kob_load(kob, nullptr);
    if (o == nullptr) return 1;
    std::FILE *f = std::fopen(path, "wb");
    if (f == nullptr || std::fwrite(data.data(), 1, data.size(), f) != data.size() || std::fclose(f) != 0) return 1;
    const double t = seconds_since(start);
    kob_free(o);
    return report_seconds(t, report);
}

// The export: ksn2gltf's whole run, from reading the KOB to closing the .glb.
int export_once(const char *kob, const char *glb, const char *report) {
    double t = 0;
    {
        Silence quiet;
        const auto start = std::chrono::steady_clock::now();
        if (run_ksn2gltf(kob, glb) != 0) return 1;
        t = seconds_since(start);
    }
    return report_seconds(t, report);
}

// Runs this benchmark again as a child doing one timed side; its seconds.
double timed_child(const std::vector<std::string> &args, const std::string &report) {
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) std::abort();
    std::vector<std::string> argv = {std::string(self, static_cast<std::size_t>(n)), CHILD_SWITCH};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.push_back(report);
    if (bench_run_quietly(argv) != 0) std::abort();
    std::FILE *r = std::fopen(report.c_str(), "r");
    double t = 0;
    if (r == nullptr || std::fscanf(r, "%lf", &t) != 1) std::abort();
    std::fclose(r);
    return t;
}

// Each side runs in a fresh process of its own and times itself there: in
// one process, what the one frees the other finds already mapped, and each
// would speed up the other.
void BM_Ksn2gltfMillionTriangles(benchmark::State &state) {
    BenchDir dir;
    const std::string kob = dir.file("grid.kob"), glb = dir.file("grid.glb"), plain = dir.file("plain.bin"),
                      report = dir.file("seconds.txt");
    write_grid(kob);
    (void)timed_child({"export", kob, glb}, report);
    std::FILE *f = std::fopen(glb.c_str(), "rb");
    if (f == nullptr || std::fseek(f, 0, SEEK_END) != 0) std::abort();
    const long bytes = std::ftell(f);
    std::fclose(f);
    double exported = 0, floor = 0;
    for (auto _ : state) {
        const double t = timed_child({"export", kob, glb}, report);
        exported += t;
        state.SetIterationTime(t);
        floor += timed_child({"floor", kob, plain, std::to_string(bytes)}, report);
    }
    const auto runs = static_cast<double>(state.iterations());
    state.counters["glb_bytes"] = static_cast<double>(bytes);
    state.counters["load_fwrite_ms"] = floor / runs * 1000;
    state.counters["vs_load_fwrite"] = exported / floor;
}
BENCHMARK(BM_Ksn2gltfMillionTriangles)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

}  // namespace

int main(int argc, char **argv) {
    if (argc >= 3 && std::strcmp(argv[1], CHILD_SWITCH) == 0) {
        if (argc == 6 && std::strcmp(argv[2], "export") == 0) return export_once(argv[3], argv[4], argv[5]);
        if (argc == 7 && std::strcmp(argv[2], "floor") == 0)
            return load_and_fwrite(argv[3], argv[4], std::strtoull(argv[5], nullptr, 10), argv[6]);
        return 2;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
