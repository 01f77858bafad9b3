// Reading a large compressed and scrambled archive entry, against the bare
// LZO1X decompressor on the same (unscrambled) stream, and the scramble step
// alone. archive_read adds the file read, the unscrambling and one allocation.
// Writing: a whole archive of one entry (create, compress, scramble, write the
// work file, directory and trailer, sync and rename) against the bare
// LZO1X-999 compressor on the same bytes.
#include <benchmark/benchmark.h>
#include <lzo/lzo1x.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/archive.h"

namespace {

constexpr uint32_t ENTRY_SIZE = 8u << 20;
constexpr uint32_t WRITE_SIZE = 1u << 20;  // LZO1X-999 is slow: a smaller entry for the write path

// Scene-file-like text: words and numbers from a small vocabulary in random
// order; compresses to roughly a third, with short matches throughout.
std::vector<uint8_t> make_content() {
    static const char *const words[] = {"Vertex ", "Surface ", "Light ", "Camera ", "KeyFrame ", "Tension ",
                                        "Continuity ", "Bias ", "{ ", "} ", "\n", "\t"};
    std::mt19937 rng(1234);
    std::vector<uint8_t> out;
    out.reserve(ENTRY_SIZE);
    char number[32];
    while (out.size() < ENTRY_SIZE) {
        const char *w = words[rng() % 12];
        out.insert(out.end(), w, w + std::strlen(w));
        const int n = std::snprintf(number, sizeof number, "%.3f ", static_cast<double>(rng() % 100000) / 1000.0);
        out.insert(out.end(), number, number + n);
    }
    out.resize(ENTRY_SIZE);
    return out;
}

// One archive with one entry, written once for all benchmarks.
struct Fixture {
    std::string folder;
    std::string path;
    Archive *archive = nullptr;
    ArchiveEntry *entry = nullptr;
    std::vector<uint8_t> packed;  // the entry's LZO1X stream, unscrambled
    std::vector<uint8_t> out;

    Fixture() {
        char pattern[] = "/tmp/bench-archive-XXXXXX";
        if (mkdtemp(pattern) == nullptr) std::abort();
        folder = pattern;
        path = folder + "/bench.dbf";
        std::vector<uint8_t> content = make_content();
        Archive *a = archive_create(path.c_str());
        ArchiveEntry *e = a != nullptr ? archive_add(a, "scene.ksn") : nullptr;
        if (e == nullptr || !archive_write(e, content.data(), ENTRY_SIZE)) std::abort();
        archive_close(a);
        archive = archive_open(path.c_str());
        entry = archive != nullptr ? archive_find(archive, "scene.ksn") : nullptr;
        if (entry == nullptr || !(entry->flags & ARCHIVE_COMPRESSED) || !(entry->flags & ARCHIVE_SCRAMBLED))
            std::abort();
        packed.resize(entry->stored_size);
        std::FILE *f = std::fopen(path.c_str(), "rb");
        if (f == nullptr || std::fseek(f, entry->offset, SEEK_SET) != 0 ||
            std::fread(packed.data(), 1, packed.size(), f) != packed.size())
            std::abort();
        std::fclose(f);
        archive_scramble(packed.data(), static_cast<uint32_t>(packed.size()));
        out.resize(ENTRY_SIZE);
        if (lzo_init() != LZO_E_OK) std::abort();
    }
    ~Fixture() {
        archive_close(archive);
        std::remove(path.c_str());
        rmdir(folder.c_str());
    }
};

Fixture &fixture() {
    static Fixture f;
    return f;
}

void BM_ArchiveRead(benchmark::State &state) {
    Fixture &f = fixture();
    for (auto _ : state) {
        if (!archive_read(f.entry, f.out.data(), f.out.size())) state.SkipWithError("archive_read failed");
        benchmark::DoNotOptimize(f.out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * ENTRY_SIZE);
    state.counters["stored"] = static_cast<double>(f.entry->stored_size);
}

void BM_BareDecompress(benchmark::State &state) {
    Fixture &f = fixture();
    for (auto _ : state) {
        lzo_uint n = ENTRY_SIZE;
        if (lzo1x_decompress_safe(f.packed.data(), f.packed.size(), f.out.data(), &n, nullptr) != LZO_E_OK)
            state.SkipWithError("decompression failed");
        benchmark::DoNotOptimize(f.out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * ENTRY_SIZE);
}

void BM_Scramble(benchmark::State &state) {
    Fixture &f = fixture();
    for (auto _ : state) {
        archive_scramble(f.out.data(), ENTRY_SIZE);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * ENTRY_SIZE);
}

void BM_ArchiveWrite(benchmark::State &state) {
    Fixture &f = fixture();
    std::vector<uint8_t> content = make_content();
    content.resize(WRITE_SIZE);
    const std::string path = f.folder + "/write.dbf";
    for (auto _ : state) {
        Archive *a = archive_create(path.c_str());
        ArchiveEntry *e = a != nullptr ? archive_add(a, "scene.ksn") : nullptr;
        if (e == nullptr || !archive_write(e, content.data(), WRITE_SIZE) || archive_close(a) == 0)
            state.SkipWithError("writing the archive failed");
    }
    std::remove(path.c_str());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * WRITE_SIZE);
}

// The plain path (compression off, scrambling on): the scrambled bytes the
// writer stores without touching the caller's buffer.
void BM_ArchiveWritePlain(benchmark::State &state) {
    Fixture &f = fixture();
    const std::vector<uint8_t> content = make_content();
    const std::string path = f.folder + "/plain.dbf";
    const int compress = archive_compress;
    archive_compress = 0;
    for (auto _ : state) {
        Archive *a = archive_create(path.c_str());
        ArchiveEntry *e = a != nullptr ? archive_add(a, "scene.ksn") : nullptr;
        if (e == nullptr || !archive_write(e, content.data(), ENTRY_SIZE) || archive_close(a) == 0)
            state.SkipWithError("writing the archive failed");
    }
    archive_compress = compress;
    std::remove(path.c_str());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * ENTRY_SIZE);
}

void BM_BareCompress999(benchmark::State &state) {
    std::vector<uint8_t> content = make_content();
    content.resize(WRITE_SIZE);
    std::vector<uint8_t> packed(WRITE_SIZE + WRITE_SIZE / 16 + 64 + 3);
    std::vector<uint8_t> work(LZO1X_999_MEM_COMPRESS);
    if (lzo_init() != LZO_E_OK) std::abort();
    for (auto _ : state) {
        lzo_uint n = packed.size();
        if (lzo1x_999_compress(content.data(), WRITE_SIZE, packed.data(), &n, work.data()) != LZO_E_OK)
            state.SkipWithError("compression failed");
        benchmark::DoNotOptimize(packed.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * WRITE_SIZE);
}

}  // namespace

BENCHMARK(BM_ArchiveWrite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ArchiveWritePlain)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareCompress999)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ArchiveRead)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareDecompress)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Scramble)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
