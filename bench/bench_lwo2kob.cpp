// The whole lwo2kob run, as the program does it (banner, reading, conversion,
// writing), on a generated LightWave object of n four-sided polygons.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_support.h"
#include "lwo2kob.h"

namespace {

void BM_Lwo2kobRun(benchmark::State &state) {
    const std::vector<uint8_t> file = bench_lwob_object(static_cast<int>(state.range(0)));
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

BENCHMARK(BM_Lwo2kobRun)->Arg(60000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
