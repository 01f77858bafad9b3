// Writing a whole output through file_output (a temporary, then a rename over
// the old file) at 4 MiB, without and with the sync that only an archive
// rebuilt in place asks for, against one fwrite over the old file.
//
// Reading whole files the way the readers do: a memory stream over a plain file
// (mapped from 4 MiB on, copied below) against file_load, which always copies
// into a counted block, at sizes from a small text to a large mesh; and a stream
// over an entry of an archive with many entries, where resolving the path and
// reading the entry share one reading of the directory. Every page of the data
// is touched once, as a reader would.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/archive.h"
#include "core/file_output.h"
#include "core/memory.h"
#include "core/mstream.h"

namespace {

constexpr int ARCHIVE_ENTRIES = 2000;

struct Files {
    std::string folder;

    Files() {
        char pattern[] = "/tmp/bench-file-XXXXXX";
        if (mkdtemp(pattern) == nullptr) std::abort();
        folder = pattern;
        for (int64_t size : {4 << 10, 1 << 20, 4 << 20, 16 << 20}) {
            std::vector<uint8_t> bytes(static_cast<size_t>(size));
            for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 31 + i / 4093);
            std::FILE *f = std::fopen(plain(size).c_str(), "wb");
            if (f == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) std::abort();
            std::fclose(f);
        }
        // Many small entries: the directory is what a path into the archive costs.
        Archive *a = archive_create((folder + "/pack.dbf").c_str());
        if (a == nullptr) std::abort();
        std::vector<uint8_t> content(300, 'x');
        for (int i = 0; i < ARCHIVE_ENTRIES; ++i) {
            ArchiveEntry *e = archive_add(a, ("objects/entry" + std::to_string(i) + ".kob").c_str());
            if (e == nullptr || !archive_write(e, content.data(), static_cast<uint32_t>(content.size()))) std::abort();
        }
        if (archive_close(a) == 0) std::abort();
    }
    ~Files() {
        for (int64_t size : {4 << 10, 1 << 20, 4 << 20, 16 << 20}) std::remove(plain(size).c_str());
        std::remove((folder + "/pack.dbf").c_str());
        rmdir(folder.c_str());
    }
    std::string plain(int64_t size) const { return folder + "/plain-" + std::to_string(size) + ".bin"; }
};

Files &files() {
    static Files f;
    return f;
}

uint32_t touch_pages(const uint8_t *data, uint32_t size) {
    uint32_t sum = 0;
    for (uint32_t i = 0; i < size; i += 4096) sum += data[i];
    return sum;
}

void BM_StreamPlainFile(benchmark::State &state) {
    const std::string path = files().plain(state.range(0));
    for (auto _ : state) {
        MemStream *s = mstream_open(path.c_str(), "rb");
        if (s == nullptr) state.SkipWithError("mstream_open failed");
        benchmark::DoNotOptimize(touch_pages(s->data, s->size));
        mstream_close(s);
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_LoadPlainFile(benchmark::State &state) {
    const std::string path = files().plain(state.range(0));
    for (auto _ : state) {
        uint32_t size = 0;
        uint8_t *data = file_load(path.c_str(), &size);
        if (data == nullptr) state.SkipWithError("file_load failed");
        benchmark::DoNotOptimize(touch_pages(data, size));
        memory_free(data);
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_StreamArchiveEntry(benchmark::State &state) {
    const std::string path = files().folder + "/pack/objects/entry" + std::to_string(ARCHIVE_ENTRIES - 1) + ".kob";
    for (auto _ : state) {
        MemStream *s = mstream_open(path.c_str(), "rb");
        if (s == nullptr) state.SkipWithError("mstream_open failed");
        benchmark::DoNotOptimize(s->data);
        mstream_close(s);
    }
}

}  // namespace

// sync = 0: a derived output; 1: synced before its rename; 2: one fwrite in place.
void BM_WriteOutput(benchmark::State &state) {
    const std::vector<uint8_t> bytes(4 << 20, 'k');
    const std::string path = files().folder + "/output.bin";
    for (auto _ : state) {
        if (state.range(0) == 2) {
            std::FILE *f = std::fopen(path.c_str(), "wb");
            if (f == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) std::abort();
            std::fclose(f);
            continue;
        }
        FileOutput *out =
            file_output_open(path.c_str(), state.range(0) == 1 ? FileOutputSync::Before : FileOutputSync::None);
        if (out == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), out->file) != bytes.size() ||
            !file_output_commit(out))
            std::abort();
    }
    std::remove(path.c_str());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes.size()));
}

BENCHMARK(BM_StreamPlainFile)->Arg(4 << 10)->Arg(1 << 20)->Arg(4 << 20)->Arg(16 << 20)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LoadPlainFile)->Arg(4 << 10)->Arg(1 << 20)->Arg(4 << 20)->Arg(16 << 20)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StreamArchiveEntry)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WriteOutput)->Arg(0)->Arg(1)->Arg(2)->ArgName("sync")->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK_MAIN();
