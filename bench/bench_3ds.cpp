// The 3D Studio reader and the 3ds2kob program on one generated mesh of n
// faces (a grid of 250 cells a row, two faces a cell, written by the tests'
// 3D Studio writer), for n = 15 000, 30 000 and 60 000:
//
// - BM_Load3dsRead: the reader alone, from memory (load3ds_read);
// - BM_Load3dsPath: the reader from a file (load3ds), as a C reader is used;
// - BM_Program: the whole 3ds2kob run (read, dump, test.ksn and the KOB file)
//   as a child process with standard output to /dev/null;
// - BM_PeerCReader: the C reader of Debian's lib3ds-1-3, loaded at run time
//   (lib3ds_file_load, lib3ds_file_free);
// - BM_PeerImporterInfo: "assimp info" of Debian's assimp-utils as a child
//   process, standard output to /dev/null;
// - BM_Keyframer: the reader on a small mesh whose node has n position keys
//   and a scale key between every third pair of them, n = 2 500 to 10 000, so
//   that most keys take their scale from the scale keys around them. Each
//   scale key lands between two keys already there, and track_key_at walks
//   the track from its first key to find the place: that walk, not the
//   filling of the channels, is most of the time, and grows as n squared.
//
// The peers are skipped when their packages are missing (apt-get install
// lib3ds-1-3 assimp-utils). Peak memory is the counted allocator's peak for
// the reader. A child's peak resident size would include the pages of this
// process it started from, so measure the programs' own peaks outside, e.g.
// with /usr/bin/time -f %M.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_support.h"
#include "core/memory.h"
#include "core/mstream.h"
#include "load3ds.h"
#include "object/kob_object.h"
#include "support/tds_writer.h"

namespace {

namespace fs = std::filesystem;

constexpr int CELLS_PER_ROW = 250;

Bytes make_file(int faces) {
    const int rows = faces / (2 * CELLS_PER_ROW) + 1;
    return tds_file({tds_object("Grid").add(tds_grid_mesh(rows, CELLS_PER_ROW + 1))});
}

// A scratch folder holding grid.3ds; removed with everything in it.
class Scratch {
public:
    explicit Scratch(const Bytes &file) {
        char pattern[] = "/tmp/bench-3ds-XXXXXX";
        if (mkdtemp(pattern) == nullptr) std::abort();
        dir_ = pattern;
        std::FILE *f = std::fopen(input().c_str(), "wb");
        if (f == nullptr || std::fwrite(file.data(), 1, file.size(), f) != file.size()) std::abort();
        std::fclose(f);
    }
    ~Scratch() {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    const std::string &dir() const { return dir_; }
    std::string input() const { return dir_ + "/grid.3ds"; }

private:
    std::string dir_;
};

void check(const Scene *scene, int faces) {
    if (scene == nullptr || scene->objects == nullptr) std::abort();
    if (static_cast<const KobObject *>(scene->objects->data)->numsurface != faces) std::abort();
}

void set_counters(benchmark::State &state, const Bytes &file) {
    state.SetComplexityN(state.range(0));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(file.size()));
    state.counters["file_bytes"] = static_cast<double>(file.size());
}

void BM_Load3dsRead(benchmark::State &state) {
    const int faces = static_cast<int>(state.range(0));
    const Bytes file = make_file(faces);
    MemStream *stream = mstream_from_memory(file.data(), static_cast<uint32_t>(file.size()));
    const int32_t base = memory_bytes();
    int32_t peak = 0;
    {
        Silence quiet;
        for (auto _ : state) {
            stream->position = 0;
            Scene *scene = load3ds_read(stream);
            check(scene, faces);
            scene_free_all(scene);
        }
        peak = memory_peak_bytes() - base;
    }
    mstream_close(stream);
    set_counters(state, file);
    state.counters["peak_bytes"] = static_cast<double>(peak);
}

void BM_Load3dsPath(benchmark::State &state) {
    const int faces = static_cast<int>(state.range(0));
    const Bytes file = make_file(faces);
    Scratch scratch(file);
    {
        Silence quiet;
        for (auto _ : state) {
            Scene *scene = load3ds(scratch.input().c_str());
            check(scene, faces);
            scene_free_all(scene);
        }
    }
    set_counters(state, file);
}

void bench_process(benchmark::State &state, const std::vector<std::string> &command) {
    const Bytes file = make_file(static_cast<int>(state.range(0)));
    Scratch scratch(file);
    std::vector<std::string> argv = command;
    argv.push_back(scratch.input());
    for (auto _ : state) {
        if (bench_run_quietly(argv, scratch.dir()) != 0) {
            state.SkipWithError("the program failed");
            break;
        }
    }
    set_counters(state, file);
}

std::string program_path() {
    char self[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return {};
    self[n] = '\0';
    return (fs::path(self).parent_path().parent_path() / "tools" / "3ds2kob" / "3ds2kob").string();
}

void BM_Program(benchmark::State &state) { bench_process(state, {program_path()}); }

void BM_PeerImporterInfo(benchmark::State &state) {
    const std::string tool = "/usr/bin/assimp";
    if (access(tool.c_str(), X_OK) != 0) {
        state.SkipWithError("assimp-utils is not installed");
        return;
    }
    bench_process(state, {tool, "info"});
}

using FileLoad = void *(*)(const char *);
using FileFree = void (*)(void *);

void BM_PeerCReader(benchmark::State &state) {
    void *library = dlopen("lib3ds-1.so.3", RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        state.SkipWithError("lib3ds-1-3 is not installed");
        return;
    }
    const auto load = reinterpret_cast<FileLoad>(dlsym(library, "lib3ds_file_load"));
    const auto release = reinterpret_cast<FileFree>(dlsym(library, "lib3ds_file_free"));
    if (load == nullptr || release == nullptr) {
        state.SkipWithError("lib3ds-1-3 lacks lib3ds_file_load");
        dlclose(library);
        return;
    }
    const Bytes file = make_file(static_cast<int>(state.range(0)));
    Scratch scratch(file);
    for (auto _ : state) {
        void *loaded = load(scratch.input().c_str());
        if (loaded == nullptr) {
            state.SkipWithError("lib3ds could not read the file");
            break;
        }
        release(loaded);
    }
    set_counters(state, file);
    dlclose(library);
}

void BM_Keyframer(benchmark::State &state) {
    const int keys = static_cast<int>(state.range(0));
    std::vector<TdsKey> positions, scales;
    for (int k = 0; k < keys; ++k) {
        const auto frame = static_cast<uint32_t>(2 * k);
        positions.push_back({frame, {static_cast<float>(k), 0, 1}});
        if (k % 3 == 0) scales.push_back({frame + 1, {1, 1, static_cast<float>(k % 7)}});
    }
    const Bytes file = tds_file({tds_object("Box").add(tds_grid_mesh(2, 2))},
                                {tds_node(TDS_NODE_OBJECT, "Box")
                                     .add(tds_track(TDS_POSITION, positions))
                                     .add(tds_track(TDS_SCALE, scales))});
    MemStream *stream = mstream_from_memory(file.data(), static_cast<uint32_t>(file.size()));
    {
        Silence quiet;
        load3ds_verbose = 0;  // the key lines would be most of the time
        for (auto _ : state) {
            stream->position = 0;
            Scene *scene = load3ds_read(stream);
            if (scene == nullptr || scene->objects->track == nullptr) std::abort();
            scene_free_all(scene);
        }
        load3ds_verbose = 1;
    }
    mstream_close(stream);
    state.SetComplexityN(state.range(0));
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * keys);
}

// Face counts, and how time grows with them.
void sizes(benchmark::internal::Benchmark *b) {
    b->Arg(15000)->Arg(30000)->Arg(60000)->Complexity(benchmark::oN)->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_Load3dsRead)->Apply(sizes);
BENCHMARK(BM_Load3dsPath)->Apply(sizes);
BENCHMARK(BM_PeerCReader)->Apply(sizes);
BENCHMARK(BM_Program)->Apply(sizes)->UseRealTime();
BENCHMARK(BM_PeerImporterInfo)->Apply(sizes)->UseRealTime();
BENCHMARK(BM_Keyframer)
    ->Arg(2500)
    ->Arg(5000)
    ->Arg(10000)
    ->Complexity(benchmark::oNSquared)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
