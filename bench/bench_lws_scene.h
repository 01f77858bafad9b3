// The generated version 3 scene of bench_lws2ksn, also converted by the
// lws2ksn tests: `objects` items moving over `frames` frames on envelopes of
// every span shape (TCB, Hermite, Bezier, linear, stepped, 2D Bezier) with
// repeating and oscillating behaviours. Each item loads `object` (an LWO file
// name), or is a null object when `object` is empty.
#pragma once

#include <cstdio>
#include <string>

inline std::string bench_lws_envelope(int frames, int object, int channel) {
    const int shape = (object + channel) % 6;
    std::string e = "{ Envelope\n  4\n";
    for (int k = 0; k < 4; ++k) {
        const double value = (channel >= 6 ? 1.0 : 0.0) + 0.1 * ((object * 7 + channel * 3 + k * 5) % 11);
        const double time = k * (frames / 30.0) / 3.0;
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

inline std::string bench_lws_scene(int objects, int frames, const std::string &object) {
    std::string s = "LWSC\n3\n\nFirstFrame 0\nLastFrame " + std::to_string(frames) + "\nFramesPerSecond 30\n\n";
    for (int o = 0; o < objects; ++o) {
        const std::string id = "1" + std::string(7 - std::to_string(o).size(), '0') + std::to_string(o);
        s += object.empty() ? "AddNullObject " + id + " Null\n" : "LoadObjectLayer 1 " + id + " " + object + "\n";
        s += "ShowObject 6 3\nObjectMotion\nNumChannels 9\n";
        for (int c = 0; c < 9; ++c) s += "Channel " + std::to_string(c) + "\n" + bench_lws_envelope(frames, o, c);
        s += "ShadowOptions 7\n\n";
    }
    return s;
}
