// The bench scene of bench_lws2ksn as files: scene.lws, whose `objects` items
// each load box.lwo (a LWO2 object of 600 four-sided polygons) and move over
// `frames` frames, in a scratch folder that also takes the obj<n>.kob files
// lws2ksn writes beside it.
#pragma once

#include <string>
#include <vector>

#include "bench_lws_scene.h"
#include "bench_support.h"

// Writes the files into `dir`; returns the folder they are in.
inline std::string bench_write_lws_scene(BenchDir &dir, int objects, int frames) {
    const std::string scene = dir.file("scene.lws");
    for (int o = 0; o < objects; ++o) (void)dir.file("obj" + std::to_string(o) + ".kob");
    bench_write_file(dir.file("box.lwo"), bench_lwo2_object(600));
    const std::string text = bench_lws_scene(objects, frames, "box.lwo");
    bench_write_file(scene, std::vector<uint8_t>(text.begin(), text.end()));
    return scene.substr(0, scene.rfind('/'));
}
