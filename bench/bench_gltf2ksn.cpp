// gltf2ksn on a generated .glb of 1 000 000 triangles (one mesh of a 1000 x 500
// grid of quads with normals and texture coordinates, one 256 x 256 TGA
// texture inside the file): the whole run in process, beside its bare parts
// (the glTF library's load of the same file, then kob_save of the mesh) and
// beside `assimp info` on the same file when an `assimp` program is on the
// PATH (Debian: assimp-utils), a reader only, as a measuring stick. The
// in-process runs start after one untimed run each, so both sides find the
// process's memory as a long-running caller does; the built program is also
// timed as a whole process beside `assimp info`. The peak memory of a run (in
// a child process) is reported beside the sizes of the input and the KOB
// written.
#include <benchmark/benchmark.h>

#include <tiny_gltf.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench_support.h"
#include "gltf2ksn.h"
#include "gltf_convert.h"
#include "object/kob_file.h"

namespace {

constexpr int GRID_X = 1000, GRID_Y = 500;  // quads: 1 000 000 triangles

void put(std::vector<uint8_t> &b, const void *data, std::size_t size) {
    const auto *p = static_cast<const uint8_t *>(data);
    b.insert(b.end(), p, p + size);
}
void put32(std::vector<uint8_t> &b, uint32_t v) { put(b, &v, 4); }

std::vector<uint8_t> big_glb() {
    std::vector<uint8_t> bin;
    const uint32_t vertices = (GRID_X + 1) * (GRID_Y + 1);
    for (int y = 0; y <= GRID_Y; ++y)
        for (int x = 0; x <= GRID_X; ++x) {
            const float p[3] = {static_cast<float>(x), static_cast<float>(y), 0.0f};
            put(bin, p, sizeof p);
        }
    const std::size_t normals = bin.size();
    for (uint32_t i = 0; i < vertices; ++i) {
        const float n[3] = {0, 0, 1};
        put(bin, n, sizeof n);
    }
    const std::size_t coordinates = bin.size();
    for (int y = 0; y <= GRID_Y; ++y)
        for (int x = 0; x <= GRID_X; ++x) {
            const float st[2] = {static_cast<float>(x) / GRID_X, static_cast<float>(y) / GRID_Y};
            put(bin, st, sizeof st);
        }
    const std::size_t indices = bin.size();
    for (uint32_t y = 0; y < GRID_Y; ++y)
        for (uint32_t x = 0; x < GRID_X; ++x) {
            const uint32_t a = y * (GRID_X + 1) + x, b = a + 1, c = a + GRID_X + 2, d = a + GRID_X + 1;
            for (uint32_t i : {a, b, c, a, c, d}) put32(bin, i);
        }
    const std::size_t picture = bin.size();
    const uint8_t tga[18] = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1, 24, 0x20};
    put(bin, tga, sizeof tga);
    for (int i = 0; i < 256 * 256; ++i) {
        const uint8_t bgr[3] = {static_cast<uint8_t>(i), static_cast<uint8_t>(i >> 8), 128};
        put(bin, bgr, sizeof bgr);
    }
    const std::size_t end = bin.size();
    while (bin.size() % 4 != 0) bin.push_back(0);
    char json[2048];
    std::snprintf(
        json, sizeof json,
        R"({"asset":{"version":"2.0"},"buffers":[{"byteLength":%zu}],)"
        R"("bufferViews":[{"buffer":0,"byteOffset":0,"byteLength":%zu},{"buffer":0,"byteOffset":%zu,"byteLength":%zu},)"
        R"({"buffer":0,"byteOffset":%zu,"byteLength":%zu},{"buffer":0,"byteOffset":%zu,"byteLength":%zu},)"
        R"({"buffer":0,"byteOffset":%zu,"byteLength":%zu}],)"
        R"("accessors":[{"bufferView":0,"componentType":5126,"count":%u,"type":"VEC3","min":[0,0,0],"max":[%d,%d,0]},)"
        R"({"bufferView":1,"componentType":5126,"count":%u,"type":"VEC3"},)"
        R"({"bufferView":2,"componentType":5126,"count":%u,"type":"VEC2"},)"
        R"({"bufferView":3,"componentType":5125,"count":%u,"type":"SCALAR"}],)"
        R"("images":[{"bufferView":4,"mimeType":"image/x-tga"}],"textures":[{"source":0}],)"
        R"("materials":[{"pbrMetallicRoughness":{"baseColorTexture":{"index":0}}}],)"
        R"("meshes":[{"primitives":[{"attributes":{"POSITION":0,"NORMAL":1,"TEXCOORD_0":2},"indices":3,"material":0}]}],)"
        R"("nodes":[{"mesh":0}],"scenes":[{"nodes":[0]}]})",
        bin.size(), normals, normals, coordinates - normals, coordinates, indices - coordinates, indices,
        picture - indices, picture, end - picture, vertices, GRID_X, GRID_Y, vertices, vertices,
        6u * GRID_X * GRID_Y);
    std::string text = json;
    while (text.size() % 4 != 0) text += ' ';
    std::vector<uint8_t> glb;
    put(glb, "glTF", 4);
    put32(glb, 2);
    put32(glb, static_cast<uint32_t>(12 + 8 + text.size() + 8 + bin.size()));
    put32(glb, static_cast<uint32_t>(text.size()));
    put(glb, "JSON", 4);
    put(glb, text.data(), text.size());
    put32(glb, static_cast<uint32_t>(bin.size()));
    put(glb, "BIN\0", 4);
    put(glb, bin.data(), bin.size());
    return glb;
}

// The file, written once per process.
struct BigFile {
    BenchDir dir;
    std::string in = dir.file("big.glb");
    std::size_t size = 0;
    BigFile() {
        const std::vector<uint8_t> glb = big_glb();
        size = glb.size();
        bench_write_file(in, glb);
    }
};
BigFile &big_file() {
    static BigFile file;
    return file;
}

void BM_Gltf2ksnRun(benchmark::State &state) {
    BigFile &f = big_file();
    std::string program = "gltf2ksn", in = f.in, out = f.dir.file("big.ksn");
    char *argv[] = {program.data(), in.data(), out.data(), nullptr};
    {
        Silence quiet;
        if (gltf2ksn_main(3, argv) != 0) std::abort();  // the untimed first run
        for (auto _ : state)
            if (gltf2ksn_main(3, argv) != 0) std::abort();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(f.size));
}

bool keep_bytes(tinygltf::Image *image, const int, std::string *, std::string *, int, int, const unsigned char *bytes,
                int size, void *) {
    image->image.assign(bytes, bytes + size);
    return true;
}

// The bare parts: the glTF library loads the file, kob_save writes the mesh
// (converted once beforehand).
void BM_BareLoadAndKobSave(benchmark::State &state) {
    BigFile &f = big_file();
    std::vector<uint8_t> bytes(f.size);
    std::FILE *file = std::fopen(f.in.c_str(), "rb");
    if (file == nullptr || std::fread(bytes.data(), 1, bytes.size(), file) != bytes.size()) std::abort();
    std::fclose(file);
    GltfConversion conversion;
    std::string error;
    if (!gltf_convert(bytes.data(), bytes.size(), "", "big", GltfOptions{}, conversion, error)) std::abort();
    const std::string out = f.dir.file("bare.kob");
    auto bare = [&] {
        tinygltf::TinyGLTF loader;
        loader.SetImageLoader(keep_bytes, nullptr);
        tinygltf::Model model;
        std::string err, warn;
        if (!loader.LoadBinaryFromFile(&model, &err, &warn, f.in)) std::abort();
        if (!kob_save(out.c_str(), conversion.meshes[0])) std::abort();
    };
    {
        Silence quiet;
        bare();  // the untimed first run
        for (auto _ : state) bare();
    }
    gltf_conversion_free(conversion);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(f.size));
}

// The built program, one whole process a run, beside `assimp info` below.
void BM_Gltf2ksnProcess(benchmark::State &state) {
    BigFile &f = big_file();
    const std::string program = bench_built_program("gltf2ksn");
    double cpu = 0;
    for (auto _ : state)
        if (bench_run_quietly({program, f.in, f.dir.file("process.ksn")}, {}, &cpu) != 0) {
            state.SkipWithError("the built gltf2ksn program did not run");
            return;
        }
    state.counters["child_cpu_ms"] = cpu * 1e3 / static_cast<double>(state.iterations());
}

void BM_AssimpInfo(benchmark::State &state) {
    BigFile &f = big_file();
    double cpu = 0;
    if (bench_run_quietly({"assimp", "info", f.in}, {}, &cpu) != 0) {
        state.SkipWithError("no assimp program on the PATH (Debian: assimp-utils), or it refused the file");
        return;
    }
    cpu = 0;
    for (auto _ : state)
        if (bench_run_quietly({"assimp", "info", f.in}, {}, &cpu) != 0) std::abort();
    state.counters["child_cpu_ms"] = cpu * 1e3 / static_cast<double>(state.iterations());
}

// The resident peak of one run of the built program started afresh, and the
// counted allocator's peak of one run in a forked child, beside the input and
// the KOB written.
void BM_Gltf2ksnPeakMemory(benchmark::State &state) {
    BigFile &f = big_file();
    std::string program = "gltf2ksn", in = f.in, out = f.dir.file("peak.ksn");
    BenchPeak peak{};
    double resident_mb = 0;
    for (auto _ : state) {
        resident_mb = bench_program_peak_mb({bench_built_program("gltf2ksn"), in, out});
        peak = bench_child_peak([&] {
            Silence quiet;
            char *argv[] = {program.data(), in.data(), out.data(), nullptr};
            return gltf2ksn_main(3, argv) == 0;
        });
        if (resident_mb < 0 || peak.counted_mb < 0) std::abort();
    }
    std::FILE *kob = std::fopen(f.dir.file("peak_m0.kob").c_str(), "rb");
    long kob_size = 0;
    if (kob != nullptr && std::fseek(kob, 0, SEEK_END) == 0) kob_size = std::ftell(kob);
    if (kob != nullptr) std::fclose(kob);
    state.counters["resident_mb"] = resident_mb;
    state.counters["counted_mb"] = peak.counted_mb;
    state.counters["input_plus_kob_mb"] = static_cast<double>(f.size + static_cast<std::size_t>(kob_size)) / 1e6;
}

}  // namespace

BENCHMARK(BM_Gltf2ksnRun)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_BareLoadAndKobSave)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_Gltf2ksnProcess)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_AssimpInfo)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_Gltf2ksnPeakMemory)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

BENCH_MAIN_WITH_PEAKS()
