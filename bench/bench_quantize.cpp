// Quantizing a 4096 x 4096 true-colour picture to 254 colours: the library's
// octree beside the fast octree of the Python imaging library on the same
// pixels, run in this process through the embedded interpreter (only the
// quantize call is timed). Each reports pixels per second and the mean colour
// error: the mean Euclidean distance in RGB between a pixel and its palette colour.
#include <Python.h>
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "core/memory.h"
#include "image/quantize.h"

namespace {

constexpr int SIDE = 4096;
constexpr int64_t PIXELS = int64_t(SIDE) * SIDE;

uint32_t hash(uint32_t x) {
    x ^= x >> 16;
    x *= 0x7feb352dU;
    x ^= x >> 15;
    x *= 0x846ca68bU;
    x ^= x >> 16;
    return x;
}

uint8_t clamp_byte(float v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

// A landscape: a sky that brightens towards a sun, hills over a textured
// ground, and a little noise everywhere, so that colours vary as in a photograph.
const std::vector<uint8_t> &picture() {
    static const std::vector<uint8_t> rgb = [] {
        std::vector<uint8_t> p(static_cast<size_t>(PIXELS) * 3);
        for (int y = 0; y < SIDE; ++y)
            for (int x = 0; x < SIDE; ++x) {
                const float fx = x / float(SIDE), fy = y / float(SIDE);
                const float noise = float(hash(uint32_t(y * SIDE + x)) % 13) - 6.0f;
                const float hill = 0.62f + 0.07f * std::sin(fx * 11.0f) + 0.03f * std::sin(fx * 37.0f + 1.0f);
                float r, g, b;
                if (fy < hill) {
                    const float sun = std::exp(-((fx - 0.7f) * (fx - 0.7f) + (fy - 0.2f) * (fy - 0.2f)) * 60.0f);
                    r = 60 + 110 * fy + 180 * sun;
                    g = 110 + 90 * fy + 140 * sun;
                    b = 230 - 60 * fy + 20 * sun;
                } else {
                    const float grass = std::sin(fx * 300.0f + std::sin(fy * 90.0f) * 4.0f) * 0.5f + 0.5f;
                    const float depth = (fy - hill) / (1.0f - hill);
                    r = 40 + 70 * grass + 60 * depth;
                    g = 90 + 90 * grass - 30 * depth;
                    b = 30 + 30 * grass + 20 * depth;
                }
                uint8_t *o = &p[(size_t(y) * SIDE + x) * 3];
                o[0] = clamp_byte(r + noise);
                o[1] = clamp_byte(g + noise);
                o[2] = clamp_byte(b + noise);
            }
        return p;
    }();
    return rgb;
}

double mean_error(const std::vector<uint8_t> &rgb, const uint8_t *palette, const uint8_t *indices) {
    double sum = 0;
    for (int64_t k = 0; k < PIXELS; ++k) {
        const uint8_t *p = &rgb[size_t(k) * 3], *c = palette + indices[k] * 3;
        const double dr = p[0] - c[0], dg = p[1] - c[1], db = p[2] - c[2];
        sum += std::sqrt(dr * dr + dg * dg + db * db);
    }
    return sum / double(PIXELS);
}

int palette_colours(const uint8_t *indices) {
    std::vector<bool> used(256);
    for (int64_t k = 0; k < PIXELS; ++k) used[indices[k]] = true;
    int n = 0;
    for (bool u : used) n += u;
    return n;
}

void BM_Octree254(benchmark::State &state) {
    const std::vector<uint8_t> &rgb = picture();
    std::vector<uint8_t> palette(768), indices(static_cast<size_t>(PIXELS));
    const int32_t base = memory_bytes();
    for (auto _ : state) {
        if (!quantize_rgb24(palette.data(), rgb.data(), indices.data(), int32_t(PIXELS)))
            state.SkipWithError("out of memory");
        benchmark::DoNotOptimize(indices.data());
    }
    state.SetItemsProcessed(state.iterations() * PIXELS);
    state.counters["mean_error"] = mean_error(rgb, palette.data(), indices.data());
    state.counters["colours"] = palette_colours(indices.data());
    state.counters["peak_MB"] = (memory_peak_bytes() - base) / 1e6;
}

// The peer: PIL.Image.quantize(254, method=FASTOCTREE) on the same pixels.
struct Python {
    PyObject *image = nullptr;
    const char *error = nullptr;

    Python() {
        PyConfig config;
        PyConfig_InitIsolatedConfig(&config);
        PyConfig_SetBytesString(&config, &config.home, KESTRIN_PYTHON_HOME);
        const PyStatus status = Py_InitializeFromConfig(&config);
        PyConfig_Clear(&config);
        if (PyStatus_Exception(status)) {
            error = "the Python interpreter does not start";
            return;
        }
        PyObject *module = PyImport_ImportModule("PIL.Image");
        if (module == nullptr) {
            PyErr_Clear();
            error = "the Python imaging library is not installed (python3-pil)";
            return;
        }
        const std::vector<uint8_t> &rgb = picture();
        PyObject *bytes = PyBytes_FromStringAndSize(reinterpret_cast<const char *>(rgb.data()), Py_ssize_t(rgb.size()));
        image = PyObject_CallMethod(module, "frombytes", "s(ii)O", "RGB", SIDE, SIDE, bytes);
        Py_XDECREF(bytes);
        Py_DECREF(module);
        if (image == nullptr) error = "Image.frombytes failed";
    }
};

Python &python() {
    static Python p;
    return p;
}

void BM_PilFastOctree254(benchmark::State &state) {
    Python &py = python();
    if (py.error != nullptr) {
        state.SkipWithError(py.error);
        return;
    }
    constexpr int FASTOCTREE = 2;
    PyObject *quantized = nullptr;
    for (auto _ : state) {
        Py_XDECREF(quantized);
        quantized = PyObject_CallMethod(py.image, "quantize", "ii", 254, FASTOCTREE);
        if (quantized == nullptr) {
            state.SkipWithError("quantize failed");
            return;
        }
    }
    state.SetItemsProcessed(state.iterations() * PIXELS);
    PyObject *palette = PyObject_CallMethod(quantized, "getpalette", nullptr);
    PyObject *indices = PyObject_CallMethod(quantized, "tobytes", nullptr);
    if (palette != nullptr && indices != nullptr && PyBytes_Size(indices) == PIXELS) {
        uint8_t rgb_palette[768] = {};
        for (Py_ssize_t i = 0; i < PyList_Size(palette) && i < 768; ++i)
            rgb_palette[i] = static_cast<uint8_t>(PyLong_AsLong(PyList_GetItem(palette, i)));
        const auto *index = reinterpret_cast<const uint8_t *>(PyBytes_AsString(indices));
        state.counters["mean_error"] = mean_error(picture(), rgb_palette, index);
        state.counters["colours"] = palette_colours(index);
    }
    Py_XDECREF(palette);
    Py_XDECREF(indices);
    Py_XDECREF(quantized);
}

}  // namespace

BENCHMARK(BM_Octree254)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PilFastOctree254)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
