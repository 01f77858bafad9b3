// Quantizing 4096 x 4096 true-colour pictures (a landscape, and fractal noise
// with millions of distinct colours) to 254 colours: the library's
// octree beside the fast octree of the Python imaging library on the same
// pixels, run in this process through the embedded interpreter (only the
// quantize call is timed). Each reports pixels per second and the mean colour
// error: the mean Euclidean distance in RGB between a pixel and its palette colour.
#include <Python.h>
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "bench_picture.h"
#include "core/memory.h"
#include "image/quantize.h"

namespace {

constexpr int SIDE = 4096;
// Held in 64 bits for products such as iterations times pixels; the value itself, 16,777,216,
// still fits the int32_t that quantize_rgb24 is given.
constexpr int64_t PIXELS = int64_t(SIDE) * SIDE;

// The pictures: 0 the landscape, 1 fractal noise with millions of distinct colours.
const std::vector<uint8_t> &picture(int which = 0) {
    // Each picture is built on the first call that needs it and then kept, so callers fetch it
    // before their timed loop, and a run with argument 0 never generates the noise.
    static const std::vector<uint8_t> landscape = bench_landscape(SIDE, SIDE);
    if (which == 0) return landscape;
    static const std::vector<uint8_t> noise = bench_fractal_noise(SIDE, SIDE);
    return noise;
}

// Expects PIXELS indices of one byte each and a palette of RGB triples long enough for the largest
// index: index 255 reads bytes 765 to 767, hence the 768-byte palettes of the callers.
double mean_error(const std::vector<uint8_t> &rgb, const uint8_t *palette, const uint8_t *indices) {
    double sum = 0;
    for (int64_t k = 0; k < PIXELS; ++k) {
        const uint8_t *p = &rgb[size_t(k) * 3], *c = palette + indices[k] * 3;
        // The bytes are promoted to int before the subtraction, so a difference may be negative;
        // differences of 3, 4 and 0 add a distance of 5.
        const double dr = p[0] - c[0], dg = p[1] - c[1], db = p[2] - c[2];
        sum += std::sqrt(dr * dr + dg * dg + db * db);
    }
    return sum / double(PIXELS);
}

// Counts the palette entries that at least one pixel uses; unused entries are left out, and two
// used entries of equal colour count as two.
int palette_colours(const uint8_t *indices) {
    std::vector<bool> used(256);
    for (int64_t k = 0; k < PIXELS; ++k) used[indices[k]] = true;
    int n = 0;
    for (bool u : used) n += u;
    return n;
}

void BM_Octree254(benchmark::State &state) {
    const std::vector<uint8_t> &rgb = picture(static_cast<int>(state.range(0)));
    std::vector<uint8_t> palette(768), indices(static_cast<size_t>(PIXELS));
    // Read before the first quantize call, so that peak_MB leaves out what was already counted as
    // in use.
    const int32_t base = memory_bytes();
    for (auto _ : state) {
        if (!quantize_rgb24(palette.data(), rgb.data(), indices.data(), int32_t(PIXELS)))
            state.SkipWithError("out of memory");
        benchmark::DoNotOptimize(indices.data());
    }
    state.SetItemsProcessed(state.iterations() * PIXELS);
    // The quality figures are worked out after the loop, from the output of the last iteration, so
    // they cost no measured time.
    state.counters["mean_error"] = mean_error(rgb, palette.data(), indices.data());
    state.counters["colours"] = palette_colours(indices.data());
    state.counters["peak_MB"] = (memory_peak_bytes() - base) / 1e6;
}

// The peer: PIL.Image.quantize(254, method=FASTOCTREE) on the same pixels.
struct Python {
    // Owned references, held until the process ends. While error is null, both images are usable.
    PyObject *image = nullptr, *noise = nullptr;
    const char *error = nullptr;

    Python() {
        PyConfig config;
        PyConfig_InitIsolatedConfig(&config);
        PyConfig_SetBytesString(&config, &config.home, KESTRIN_PYTHON_HOME);
        const PyStatus status = Py_InitializeFromConfig(&config);
        // Cleared before the status is looked at, so the configuration's strings are freed on the
        // failing path too.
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
        // The "O" format takes its own reference to the bytes object, so the one created above
        // must still be released here.
        image = PyObject_CallMethod(module, "frombytes", "s(ii)O", "RGB", SIDE, SIDE, bytes);
        Py_XDECREF(bytes);
        const std::vector<uint8_t> &n = picture(1);
        bytes = PyBytes_FromStringAndSize(reinterpret_cast<const char *>(n.data()), Py_ssize_t(n.size()));
        noise = PyObject_CallMethod(module, "frombytes", "s(ii)O", "RGB", SIDE, SIDE, bytes);
        Py_XDECREF(bytes);
        Py_DECREF(module);
        if (image == nullptr || noise == nullptr) error = "Image.frombytes failed";
    }
};

Python &python() {
    // Starts the interpreter at the first use and only once; both arguments share it and its
    // images.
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
        // Only the newest result is kept, for the readout after the loop; the first pass releases
        // null, which Py_XDECREF accepts.
        Py_XDECREF(quantized);
        quantized = PyObject_CallMethod(state.range(0) == 0 ? py.image : py.noise, "quantize", "ii", 254, FASTOCTREE);
        if (quantized == nullptr) {
            state.SkipWithError("quantize failed");
            return;
        }
    }
    state.SetItemsProcessed(state.iterations() * PIXELS);
    PyObject *palette = PyObject_CallMethod(quantized, "getpalette", nullptr);
    PyObject *indices = PyObject_CallMethod(quantized, "tobytes", nullptr);
    // The size check ensures one index byte per pixel before mean_error and palette_colours read
    // PIXELS of them.
    if (palette != nullptr && indices != nullptr && PyBytes_Size(indices) == PIXELS) {
        uint8_t rgb_palette[768] = {};
        // The list may be shorter than 768 values: 254 colours give 762, and the last 6 bytes stay
        // zero.
        for (Py_ssize_t i = 0; i < PyList_Size(palette) && i < 768; ++i)
            rgb_palette[i] = static_cast<uint8_t>(PyLong_AsLong(PyList_GetItem(palette, i)));
        // Points into the indices object, so it is valid only until that object is released below.
        const auto *index = reinterpret_cast<const uint8_t *>(PyBytes_AsString(indices));
        state.counters["mean_error"] = mean_error(picture(static_cast<int>(state.range(0))), rgb_palette, index);
        state.counters["colours"] = palette_colours(index);
    }
    Py_XDECREF(palette);
    Py_XDECREF(indices);
    Py_XDECREF(quantized);
}

}  // namespace

// Argument 0: the landscape; 1: fractal noise.
BENCHMARK(BM_Octree254)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PilFastOctree254)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
