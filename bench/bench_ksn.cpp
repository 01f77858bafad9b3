// Parses a generated KSN text of n null objects, each animated by a 9-channel
// track of 30 keys, with ksn_parse_text: the tokenizer and the KSN parser,
// without any object file.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "scene/ksn_parse.h"

namespace {

std::string ksn_text(int objects) {
    std::string text = "__KSN__\nAMBIENT\t16 16 16\nMAXLIGHT 128 128 128\nFPS 30.000\nZCLIP 0.000000 1000.000000\n";
    char line[256];
    for (int n = 0; n < objects; ++n) {
        text += "OBJECT\n{\n    TYPE null\n    ANGLEADD 0 0 0\n    ANIM\n    {\n        INFOCH 9\n        KEYNUM 30\n";
        for (int k = 0; k < 30; ++k) {
            std::snprintf(line, sizeof line,
                          "        KEY %f %f %f %f %f %f %f 1.000000 1.000000 1.000000 0.000000 0.000000 0.000000 \n",
                          k * 4.0, n + k * 0.5, -k * 0.25, 1000.0 - k, k * 128.0, n * 16.0, 0.0);
            text += line;
        }
        text += "    }\n}\n";
    }
    return text;
}

void BM_KsnParseText(benchmark::State &state) {
    const std::string text = ksn_text(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        Scene *scene = ksn_parse_text(text.c_str(), nullptr, nullptr);
        if (scene == nullptr) std::abort();
        benchmark::DoNotOptimize(scene);
        scene_free_all(scene);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
// 167 objects hold 5 010 keys.
BENCHMARK(BM_KsnParseText)->Arg(10)->Arg(100)->Arg(167)->Arg(1000);

}  // namespace

BENCHMARK_MAIN();
