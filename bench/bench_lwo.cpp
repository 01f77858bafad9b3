// Converts a generated LightWave object of n points and n four-sided polygons
// (one planar-mapped textured surface, one plain one) into a KOB file:
// lwo_load + kob_save. Point indices are 16 bits in the format, so the
// polygons span a grid of at most 256 x 256 of the points and repeat over it.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "bench_support.h"
#include "core/memory.h"
#include "core/mstream.h"
#include "lightwave/lwo.h"
#include "object/kob_file.h"

namespace {

struct Out {
    std::vector<uint8_t> b;
    void u8(uint32_t v) { b.push_back(static_cast<uint8_t>(v)); }
    void u16(uint32_t v) { u8(v >> 8), u8(v); }
    void u32(uint32_t v) { u16(v >> 16), u16(v); }
    void f32(float v) { u32(std::bit_cast<uint32_t>(v)); }
    void text(const std::string &s) {  // NUL-terminated, padded to even length
        for (char c : s) u8(static_cast<uint8_t>(c));
        u8(0);
        if (s.size() % 2 == 0) u8(0);
    }
    void id(const char *s) {
        for (int i = 0; i < 4; ++i) u8(static_cast<uint8_t>(s[i]));
    }
    size_t begin_chunk(const char *chunk_id) {
        id(chunk_id);
        u32(0);
        return b.size();
    }
    void end_chunk(size_t start, int length_bytes = 4) {
        const uint32_t size = static_cast<uint32_t>(b.size() - start);
        for (int i = 0; i < length_bytes; ++i)
            b[start - 1 - i] = static_cast<uint8_t>(size >> (8 * i));
    }
};

std::vector<uint8_t> make_object(int count) {
    constexpr int grid = 256;
    Out o;
    o.id("FORM");
    const size_t form = o.b.size() + 4;
    o.u32(0);
    o.id("LWOB");
    size_t c = o.begin_chunk("PNTS");
    for (int i = 0; i < count; ++i) {
        o.f32(static_cast<float>(i % grid));
        o.f32(static_cast<float>(i / (grid * grid)));
        o.f32(static_cast<float>(i / grid % grid));
    }
    o.end_chunk(c);
    c = o.begin_chunk("SRFS");
    o.text("Ground");
    o.text("Grass");
    o.end_chunk(c);
    c = o.begin_chunk("POLS");
    const int rows = std::min(count / grid, grid);  // rows of the grid that exist as points
    for (int q = 0; q < count; ++q) {
        const int cell = q % ((rows - 1) * (grid - 1));
        const int a = cell / (grid - 1) * grid + cell % (grid - 1);
        o.u16(4);
        o.u16(a), o.u16(a + 1), o.u16(a + grid + 1), o.u16(a + grid);
        o.u16(1 + q % 2);
    }
    o.end_chunk(c);
    c = o.begin_chunk("SURF");
    o.text("Ground");
    o.id("CTEX"), o.u16(18), o.text("Planar Image Map");
    o.id("TIMG"), o.u16(14), o.text("img/grass.iff");
    o.id("TFLG"), o.u16(2), o.u16(2);
    o.id("TSIZ"), o.u16(12), o.f32(256), o.f32(1), o.f32(256);
    o.end_chunk(c);
    o.end_chunk(form);
    return o.b;
}

void BM_LwoToKob(benchmark::State &state) {
    const int count = static_cast<int>(state.range(0));
    const std::vector<uint8_t> file = make_object(count);
    char dir[] = "/tmp/bench-lwo-XXXXXX";
    if (mkdtemp(dir) == nullptr) std::abort();
    const std::string in = std::string(dir) + "/big.lwo", out = std::string(dir) + "/big.kob";
    std::FILE *f = std::fopen(in.c_str(), "wb");
    std::fwrite(file.data(), 1, file.size(), f);
    std::fclose(f);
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
    std::remove(in.c_str());
    std::remove(out.c_str());
    rmdir(dir);
}

// The reader alone, from memory: no file I/O and no KOB writer.
void BM_LwoRead(benchmark::State &state) {
    const int count = static_cast<int>(state.range(0));
    const std::vector<uint8_t> file = make_object(count);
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

BENCHMARK(BM_LwoToKob)->Arg(25000)->Arg(50000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LwoRead)->Arg(25000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
