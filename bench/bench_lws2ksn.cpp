// lws2ksn on a version 3 scene of 50 objects animated over 1000 frames: each
// object loads a small LWO2 object and moves on envelopes of every span shape
// (TCB, Hermite, Bezier, linear, stepped, 2D Bezier) with repeating and
// oscillating behaviours; the whole run, writing the KSN file and 50 KOB
// files. The counter "keys" is the number of track keys written.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_support.h"
#include "lws2ksn.h"

namespace {

constexpr int OBJECTS = 50;
constexpr int FRAMES = 1000;

std::string envelope(int object, int channel) {
    const int shape = (object + channel) % 6;
    std::string e = "{ Envelope\n  4\n";
    for (int k = 0; k < 4; ++k) {
        const double value = (channel >= 6 ? 1.0 : 0.0) + 0.1 * ((object * 7 + channel * 3 + k * 5) % 11);
        const double time = k * (FRAMES / 30.0) / 3.0;
        char line[160];
        if (shape == 5)
            std::snprintf(line, sizeof line, "  Key %g %g 5 -0.5 0 0.5 0.1 0 0\n", value, time);
        else
            std::snprintf(line, sizeof line, "  Key %g %g %d 0.2 0.1 -0.1 0.3 0.4 0\n", value, time, k == 0 ? 0 : shape);
        e += line;
    }
    e += "  Behaviors 1 " + std::to_string(2 + (object + channel) % 3) + "\n}\n";
    return e;
}

std::string scene_text() {
    std::string s = "LWSC\n3\n\nFirstFrame 0\nLastFrame " + std::to_string(FRAMES) + "\nFramesPerSecond 30\n\n";
    for (int o = 0; o < OBJECTS; ++o) {
        s += "LoadObjectLayer 1 1" + std::string(7 - std::to_string(o).size(), '0') + std::to_string(o) +
             " box.lwo\nShowObject 6 3\nObjectMotion\nNumChannels 9\n";
        for (int c = 0; c < 9; ++c) s += "Channel " + std::to_string(c) + "\n" + envelope(o, c);
        s += "ShadowOptions 7\n\n";
    }
    return s;
}

void BM_Lws2ksnVersion3(benchmark::State &state) {
    BenchDir dir;
    const std::string scene = dir.file("scene.lws"), out = dir.file("scene.ksn"), box = dir.file("box.lwo");
    for (int o = 0; o < OBJECTS; ++o) (void)dir.file("obj" + std::to_string(o) + ".kob");
    bench_write_file(box, bench_lwo2_object(600));
    const std::string text = scene_text();
    bench_write_file(scene, std::vector<uint8_t>(text.begin(), text.end()));
    char previous[4096];
    if (getcwd(previous, sizeof previous) == nullptr) std::abort();
    if (chdir(scene.substr(0, scene.rfind('/')).c_str()) != 0) std::abort();
    {
        Silence quiet;
        for (auto _ : state) {
            char name[] = "lws2ksn", in[] = "scene.lws", ksn[] = "scene.ksn";
            char *argv[] = {name, in, ksn, nullptr};
            if (lws2ksn_main(3, argv) != 0) std::abort();
        }
    }
    std::FILE *f = std::fopen("scene.ksn", "r");
    long keys = 0;
    char line[512];
    while (f != nullptr && std::fgets(line, sizeof line, f) != nullptr)
        if (std::string(line).find("KEY ") != std::string::npos) ++keys;
    if (f != nullptr) std::fclose(f);
    state.counters["keys"] = static_cast<double>(keys);
    if (chdir(previous) != 0) std::abort();
}

BENCHMARK(BM_Lws2ksnVersion3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
