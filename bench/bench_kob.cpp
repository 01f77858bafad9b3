// Loading a large textured mesh: 100 000 vertices and 200 000 textured
// triangles of one material, written once by kob_save. Reports the file bytes
// decoded per second and the allocator's peak.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/memory.h"
#include "core/mstream.h"
#include "object/kob_file.h"

namespace {

constexpr int32_t VERTICES = 100000;
constexpr int32_t TRIANGLES = 200000;

struct MeshFile {
    std::string path;
    uint32_t size = 0;
    MemStream *stream = nullptr;  // the file's bytes, for decoding without the disk

    MeshFile() {
        char name[] = "/tmp/kestrin-bench-XXXXXX";
        const int fd = mkstemp(name);
        if (fd < 0) std::abort();
        path = name;
        KobObject *o = kob_new();
        o->nummaterial = 1;
        o->numtexture = 1;
        o->numvertex = VERTICES;
        o->numsurface = TRIANGLES;
        if (!kob_alloc_arrays(o)) std::abort();
        std::strcpy(o->textures[0].name, "bench-missing.kim");
        std::strcpy(o->materials[0].name, "Skin");
        o->materials[0].flags = KOB_GOURAUD | KOB_TEXTURE;
        for (int32_t i = 0; i < VERTICES; ++i)
            o->orgvertex[i] = Vec3{static_cast<float>(i % 317), static_cast<float>(i / 317), (i * 7919) % 101 * 0.1f};
        for (int32_t i = 0; i < TRIANGLES; ++i) {
            const int32_t a = i / 2;
            KobSurface &s = o->surfaces[i];
            s = KobSurface{KOB_TRIANGLE, 0, {a, (a + 1) % VERTICES, (a + 317) % VERTICES}, {0, 255, 0}, {0, 0, 255}};
        }
        // kob_save prints its progress; keep it out of the benchmark's report.
        std::fflush(stdout);
        const int out = dup(1);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        if (!kob_save(path.c_str(), o)) std::abort();
        std::fflush(stdout);
        dup2(out, 1);
        close(null);
        close(out);
        kob_free(o);
        uint8_t *bytes = file_load(path.c_str(), &size);
        stream = mstream_from_memory(bytes, size);
        memory_free(bytes);
    }
    ~MeshFile() {
        mstream_close(stream);
        std::remove(path.c_str());
    }
};

MeshFile &mesh() {
    static MeshFile file;
    return file;
}

void BM_KobLoadFile(benchmark::State &state) {
    MeshFile &m = mesh();
    for (auto _ : state) {
        KobObject *o = kob_load(m.path.c_str(), nullptr);
        if (o == nullptr) state.SkipWithError(kob_error_text());
        benchmark::DoNotOptimize(o);
        kob_free(o);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * m.size);
    state.counters["peak_MB"] = memory_peak_bytes() / 1e6;
    state.counters["file_MB"] = m.size / 1e6;
}

void BM_KobReadMemory(benchmark::State &state) {
    MeshFile &m = mesh();
    for (auto _ : state) {
        m.stream->position = 0;
        KobObject *o = kob_read(m.stream, "bench", nullptr);
        if (o == nullptr) state.SkipWithError(kob_error_text());
        benchmark::DoNotOptimize(o);
        kob_free(o);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * m.size);
    state.counters["peak_MB"] = memory_peak_bytes() / 1e6;
}

}  // namespace

BENCHMARK(BM_KobLoadFile)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KobReadMemory)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
