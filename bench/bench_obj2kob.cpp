// Whole obj2kob runs on a generated model of 1 000 000 triangles (a textured
// grid, one material with a small picture), side by side with
//  - the bare parts: tinyobjloader's parse of the same file (Debian
//    libtinyobjloader-dev, its float build) plus kob_save of the converted mesh;
//  - `assimp info` on the same file as a child process, when an `assimp`
//    program is on the PATH (Debian: assimp-utils), beside obj2kob run the
//    same way;
// and the peak memory of one conversion beside the sizes of the model and the
// KOB written (counters peak_*_mb and files_mb).
#include <benchmark/benchmark.h>
#include <tiny_obj_loader.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "bench_support.h"
#include "obj2kob.h"
#include "object/kob_file.h"
#include "object/kob_object.h"

namespace {

constexpr int TRIANGLES = 1000000;

// A grid of 500 x 1000 quads, each written as two triangles with texture
// coordinates, under one textured material.
std::string grid_model(int triangles) {
    const int columns = 1000, rows = triangles / (2 * columns);
    std::string text = "mtllib grid.mtl\no Grid\n";
    text.reserve(static_cast<std::size_t>(triangles) * 40);
    char line[128];
    for (int y = 0; y <= rows; ++y)
        for (int x = 0; x <= columns; ++x) {
            std::snprintf(line, sizeof line, "v %.4f %.4f %.4f\n", x * 0.01, 0.05 * ((x * 7 + y * 3) % 11), y * 0.01);
            text += line;
        }
    for (int y = 0; y <= rows; ++y)
        for (int x = 0; x <= columns; ++x) {
            std::snprintf(line, sizeof line, "vt %.5f %.5f\n", x / 100.0, y / 100.0);
            text += line;
        }
    text += "usemtl Ground\ns 1\n";
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < columns; ++x) {
            const int a = y * (columns + 1) + x + 1, b = a + 1, c = a + columns + 2, d = a + columns + 1;
            std::snprintf(line, sizeof line, "f %d/%d %d/%d %d/%d\nf %d/%d %d/%d %d/%d\n", a, a, b, b, c, c, a, a, c, c,
                          d, d);
            text += line;
        }
    return text;
}

// A 64 x 64 grey TGA picture, top row first.
std::vector<uint8_t> grid_picture() {
    std::vector<uint8_t> tga = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 64, 0, 64, 0, 24, 0x20};
    for (int i = 0; i < 64 * 64; ++i) tga.insert(tga.end(), {uint8_t(i), uint8_t(i >> 4), 90});
    return tga;
}

// The model, its library and its picture in a scratch folder, written once.
struct Model {
    BenchDir dir;
    std::string obj = dir.file("grid.obj"), kob = dir.file("grid.kob");
    long long obj_bytes = 0;

    Model() {
        const std::string text = grid_model(TRIANGLES);
        obj_bytes = static_cast<long long>(text.size());
        std::ofstream(obj, std::ios::binary) << text;
        std::ofstream(dir.file("grid.mtl")) << "newmtl Ground\nKd 0.4 0.6 0.3\nmap_Kd grid.tga\n";
        bench_write_file(dir.file("grid.tga"), grid_picture());
    }
};

Model &model() {
    static Model m;
    return m;
}

int convert(const std::string &in, const std::string &out) {
    std::string program = "obj2kob", input = in, output = out;
    char *argv[] = {program.data(), input.data(), output.data(), nullptr};
    return obj2kob_main(3, argv);
}

void BM_Obj2kobRun(benchmark::State &state) {
    Model &m = model();
    {
        Silence quiet;
        for (auto _ : state)
            if (convert(m.obj, m.kob) != 0) std::abort();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * m.obj_bytes);
}

// tinyobjloader's parse of the model, then kob_save of the mesh obj2kob made
// of it (loaded once, outside the timing).
void BM_TinyobjParseAndKobSave(benchmark::State &state) {
    Model &m = model();
    {
        Silence quiet;
        if (convert(m.obj, m.kob) != 0) std::abort();
    }
    KobObject *mesh = kob_load(m.kob.c_str(), nullptr);
    if (mesh == nullptr) std::abort();
    const std::string out = m.dir.file("bare.kob"), folder = m.dir.file("");
    {
        Silence quiet;
        for (auto _ : state) {
            tinyobj::attrib_t attrib;
            std::vector<tinyobj::shape_t> shapes;
            std::vector<tinyobj::material_t> materials;
            std::string warn, err;
            if (!tinyobj::LoadObj(&attrib, &shapes, &materials, &warn, &err, m.obj.c_str(), folder.c_str(), true))
                std::abort();
            benchmark::DoNotOptimize(attrib.vertices.data());
            if (!kob_save(out.c_str(), mesh)) std::abort();
        }
    }
    kob_free(mesh);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * m.obj_bytes);
}

std::string built_obj2kob() { return bench_built_program("obj2kob"); }

void report_child_cpu(benchmark::State &state, double cpu_seconds) {
    if (state.iterations() > 0) state.counters["child_cpu_ms"] = cpu_seconds * 1e3 / static_cast<double>(state.iterations());
}

void BM_Obj2kobProgram(benchmark::State &state) {
    const std::string program = built_obj2kob();
    if (access(program.c_str(), X_OK) != 0) {
        state.SkipWithError("obj2kob is not built");
        return;
    }
    Model &m = model();
    double cpu = 0;
    for (auto _ : state)
        if (bench_run_quietly({program, m.obj, m.kob}, {}, &cpu) != 0) std::abort();
    report_child_cpu(state, cpu);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * m.obj_bytes);
}

void BM_AssimpInfo(benchmark::State &state) {
    Model &m = model();
    double cpu = 0;
    if (bench_run_quietly({"assimp", "info", m.obj}, {}, &cpu) != 0) {
        state.SkipWithError("no assimp program on the PATH (Debian: assimp-utils), or it refused the model");
        return;
    }
    cpu = 0;
    for (auto _ : state)
        if (bench_run_quietly({"assimp", "info", m.obj}, {}, &cpu) != 0) std::abort();
    report_child_cpu(state, cpu);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * m.obj_bytes);
}

// The peak resident memory of one obj2kob run, the program started afresh
// (bench_program_peak_mb), beside the model's and
// the written KOB's sizes together; and the counted allocator's peak of one
// conversion in a forked child.
void BM_Obj2kobPeakMemory(benchmark::State &state) {
    const std::string program = built_obj2kob();
    if (access(program.c_str(), X_OK) != 0) {
        state.SkipWithError("obj2kob is not built");
        return;
    }
    Model &m = model();
    double resident_mb = 0;
    BenchPeak peak;
    for (auto _ : state) {
        resident_mb = bench_program_peak_mb({program, m.obj, m.kob});
        if (resident_mb < 0) std::abort();
        peak = bench_child_peak([&] {
            Silence quiet;
            return convert(m.obj, m.kob) == 0;
        });
        if (peak.counted_mb < 0) std::abort();
    }
    std::ifstream kob(m.kob, std::ios::binary | std::ios::ate);
    state.counters["peak_resident_mb"] = resident_mb;
    state.counters["peak_counted_mb"] = peak.counted_mb;
    state.counters["files_mb"] = static_cast<double>(m.obj_bytes + static_cast<long long>(kob.tellg())) / 1e6;
}

BENCHMARK(BM_Obj2kobRun)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TinyobjParseAndKobSave)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Obj2kobProgram)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_AssimpInfo)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Obj2kobPeakMemory)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCH_MAIN_WITH_PEAKS()
