// Loading a large textured mesh: 100 000 vertices and 200 000 textured
// triangles of one material, written once by kob_save. Reports the file bytes
// decoded per second and the allocator's peak.
//
// Saving: kob_save of the mesh a generated LightWave object of 60 000
// four-sided polygons becomes (60 000 points, 120 000 triangles, half of them
// textured: a 4.6 MB file), against one fwrite of the same bytes.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench_support.h"
#include "core/memory.h"
#include "core/mstream.h"
#include "lightwave/lwo.h"
#include "object/kob_file.h"

namespace {

constexpr int32_t VERTICES = 100000;
constexpr int32_t TRIANGLES = 200000;

// Builds the mesh, saves it and reads the bytes back, so both loading benchmarks decode the same
// file. dir must stay declared before path, whose initialiser uses it.
struct MeshFile {
    BenchDir dir;
    std::string path = dir.file("mesh.kob");
    uint32_t size = 0;
    MemStream *stream = nullptr;  // the file's bytes, for decoding without the disk

    MeshFile() {
        KobObject *o = kob_new();
        // The counts go in before kob_alloc_arrays, and the arrays are filled only after it
        // succeeds.
        o->nummaterial = 1;
        o->numtexture = 1;
        o->numvertex = VERTICES;
        o->numsurface = TRIANGLES;
        if (!kob_alloc_arrays(o)) std::abort();
        std::strcpy(o->textures[0].name, "bench-missing.kim");
        std::strcpy(o->materials[0].name, "Skin");
        o->materials[0].flags = KOB_GOURAUD | KOB_TEXTURE;
        // The points lie on a grid 317 wide, with a scattered third coordinate from 0 to 10. Point
        // 1000 becomes (49, 3, 9.5), as 1000 * 7919 leaves 95 on division by 101.
        for (int32_t i = 0; i < VERTICES; ++i)
            o->orgvertex[i] = Vec3{static_cast<float>(i % 317), static_cast<float>(i / 317), (i * 7919) % 101 * 0.1f};
        for (int32_t i = 0; i < TRIANGLES; ++i) {
            // Triangles 2a and 2a + 1 share the corners a, a + 1 and a + 317. The remainders keep
            // indices in range: the last triangle has a = 99 999 and corners 99 999, 0 and 316.
            const int32_t a = i / 2;
            KobSurface &s = o->surfaces[i];
            s = KobSurface{KOB_TRIANGLE, 0, {a, (a + 1) % VERTICES, (a + 317) % VERTICES}, {0, 255, 0}, {0, 0, 255}};
        }
        {
            Silence quiet;
            if (!kob_save(path.c_str(), o)) std::abort();
        }
        kob_free(o);
        // file_load also sets size, from which the benchmarks work out bytes per second.
        uint8_t *bytes = file_load(path.c_str(), &size);
        stream = mstream_from_memory(bytes, size);
        memory_free(bytes);
    }
    ~MeshFile() { mstream_close(stream); }
};

// Built on the first call and kept until the process ends, so repeated runs of a benchmark share
// one file.
MeshFile &mesh() {
    static MeshFile file;
    return file;
}

// Each pass goes through the path, so opening and reading the file count along with decoding;
// BM_KobReadMemory leaves the disk out.
void BM_KobLoadFile(benchmark::State &state) {
    MeshFile &m = mesh();
    for (auto _ : state) {
        KobObject *o = kob_load(m.path.c_str(), nullptr);
        if (o == nullptr) state.SkipWithError(kob_error_text());
        benchmark::DoNotOptimize(o);
        kob_free(o);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * m.size);
    // Read once after the loop, in units of 1 000 000 bytes like file_MB.
    state.counters["peak_MB"] = memory_peak_bytes() / 1e6;
    state.counters["file_MB"] = m.size / 1e6;
}

void BM_KobReadMemory(benchmark::State &state) {
    MeshFile &m = mesh();
    for (auto _ : state) {
        // Decoding leaves the stream further on, so each pass rewinds it first.
        m.stream->position = 0;
        KobObject *o = kob_read(m.stream, "bench", nullptr);
        if (o == nullptr) state.SkipWithError(kob_error_text());
        benchmark::DoNotOptimize(o);
        kob_free(o);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * m.size);
    state.counters["peak_MB"] = memory_peak_bytes() / 1e6;
}

// The mesh of the generated LightWave object of `quads` polygons.
KobObject *converted_object(int quads) {
    const std::vector<uint8_t> file = bench_lwob_object(quads);
    MemStream *stream = mstream_from_memory(file.data(), static_cast<uint32_t>(file.size()));
    KobObject *object = nullptr;
    {
        Silence quiet;
        object = lwo_read(stream);
    }
    // The stream is closed while file, whose bytes it was made from, is still alive.
    mstream_close(stream);
    // Each four-sided polygon must have become two triangles, 120 000 for 60 000; otherwise the
    // benchmarks would time a different mesh than they claim. The caller frees the object.
    if (object == nullptr || object->numsurface != 2 * quads) std::abort();
    return object;
}

// The conversion is done before the loop, so only kob_save is timed. Passes after the first write
// over the file already there.
void BM_KobSave(benchmark::State &state) {
    KobObject *object = converted_object(static_cast<int>(state.range(0)));
    BenchDir dir;
    const std::string path = dir.file("save.kob");
    {
        Silence quiet;
        for (auto _ : state)
            if (!kob_save(path.c_str(), object)) std::abort();
    }
    uint32_t size = 0;
    // The file is loaded just to learn its size; its contents are freed at once.
    memory_free(file_load(path.c_str(), &size));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * size);
    state.counters["file_MB"] = size / 1e6;
    kob_free(object);
}

// The floor for BM_KobSave: the same bytes, created and written with one fwrite.
void BM_KobSaveFloor(benchmark::State &state) {
    KobObject *object = converted_object(static_cast<int>(state.range(0)));
    BenchDir dir;
    const std::string path = dir.file("floor.kob");
    {
        Silence quiet;
        if (!kob_save(path.c_str(), object)) std::abort();
    }
    // The mesh is needed only to produce the file, so it is gone before timing starts. The loop
    // writes the loaded bytes back to the same path.
    kob_free(object);
    uint32_t size = 0;
    uint8_t *bytes = file_load(path.c_str(), &size);
    for (auto _ : state) {
        std::FILE *f = std::fopen(path.c_str(), "wb");
        if (f == nullptr || std::fwrite(bytes, 1, size, f) != size) std::abort();
        // The close is timed too, since stdio may hold back part of the data until then.
        std::fclose(f);
    }
    memory_free(bytes);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * size);
}

}  // namespace

BENCHMARK(BM_KobLoadFile)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KobReadMemory)->Unit(benchmark::kMillisecond);
// Both saving benchmarks need the same argument, or the floor would be measured on a file of
// another size.
BENCHMARK(BM_KobSave)->Arg(60000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KobSaveFloor)->Arg(60000)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
