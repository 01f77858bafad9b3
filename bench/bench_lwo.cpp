// Converts a generated LightWave object of n points and n four-sided polygons
// (one planar-mapped textured surface, one plain one), as LWOB and as LWO2,
// into a KOB file: lwo_load + kob_save; and the reader alone, from memory.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_support.h"
#include "core/memory.h"
#include "core/mstream.h"
#include "lightwave/lwo.h"
#include "object/kob_file.h"

namespace {

// range(1): 0 the LWOB object, 1 its LWO2 twin.
std::vector<uint8_t> object_file(const benchmark::State &state) {
    const int count = static_cast<int>(state.range(0));
    return state.range(1) == 0 ? bench_lwob_object(count) : bench_lwo2_object(count);
}

void BM_LwoToKob(benchmark::State &state) {
    const int count = static_cast<int>(state.range(0));
    const std::vector<uint8_t> file = object_file(state);
    BenchDir dir;
    const std::string in = dir.file("big.lwo"), out = dir.file("big.kob");
    bench_write_file(in, file);
    const int32_t base = memory_bytes();
    int32_t peak = 0;
    {
        Silence quiet;
        for (auto _ : state) {
            KobObject *object = lwo_load(in.c_str());
            if (object == nullptr || object->numsurface != 2 * count) std::abort();
            if (!kob_save(out.c_str(), object)) std::abort();
            kob_free(object);
        }
        peak = memory_peak_bytes() - base;
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(file.size()));
    state.counters["file_bytes"] = static_cast<double>(file.size());
    state.counters["peak_bytes"] = static_cast<double>(peak);
}

// The reader alone, from memory: no file I/O and no KOB writer.
void BM_LwoRead(benchmark::State &state) {
    const int count = static_cast<int>(state.range(0));
    const std::vector<uint8_t> file = object_file(state);
    MemStream *stream = mstream_from_memory(file.data(), static_cast<uint32_t>(file.size()));
    {
        Silence quiet;
        for (auto _ : state) {
            stream->position = 0;
            KobObject *object = lwo_read(stream);
            if (object == nullptr || object->numsurface != 2 * count) std::abort();
            kob_free(object);
        }
    }
    mstream_close(stream);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(file.size()));
}

// Objects of n points and n four-sided polygons; LWOB and LWO2 side by side
// (60000 polygons: the LWO2 reader is held to 1.2 times the LWOB time).
BENCHMARK(BM_LwoToKob)
    ->ArgsProduct({{25000, 50000, 60000, 100000}, {0, 1}})
    ->ArgNames({"polygons", "lwo2"})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LwoRead)
    ->ArgsProduct({{25000, 60000, 100000}, {0, 1}})
    ->ArgNames({"polygons", "lwo2"})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
