// The span fillers of the software rasterizer and the 5-6-5 screen copy.
//
// The fillers run over a fixed set of triangles spread over a 320 x 240
// buffer at depths that make later triangles partly hidden by earlier ones,
// as in a frame: 256 triangles of about 190 pixels (rows of about 9 pixels),
// and for comparison 16 triangles of about 3000 pixels (rows of about 40).
// Every iteration starts from an empty depth plane (restored outside the
// timing). Each filler is measured beside a straightforward loop of the same
// rule, one pixel at a time, in the same run; both must leave the same
// buffer. Rates are pixels of the spans (drawn or hidden) per second.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <utility>
#include <vector>

#include "render/display_driver.h"
#include "render/display_headless.h"
#include "render/rasterizer.h"
#include "render/render_buffer.h"
#include "render/screen_driver.h"

namespace {

constexpr int32_t WIDTH = 320, HEIGHT = 240;

// The one-pixel-at-a-time reference: the per-row rule written out plainly,
// carrying u and v only when it is textured.
struct ReferenceRow {
    int32_t left, n, z, dz, u, du, v, dv;
};

template <bool Textured>
bool reference_row(const SpanEdge &a, const SpanEdge &b, int32_t clip_min, int32_t clip_max, ReferenceRow &r) {
    const int32_t d = (b.x >> 16) - (a.x >> 16);
    if (d == 0) return false;
    r.dz = (b.z - a.z) / d;
    if (Textured) r.du = (b.u - a.u) / d, r.dv = (b.v - a.v) / d;
    const SpanEdge &l = a.x < b.x ? a : b;
    r.left = l.x >> 16;
    int32_t right = (a.x < b.x ? b : a).x >> 16;
    r.z = l.z, r.u = l.u, r.v = l.v;
    if (r.left > clip_max) return false;
    if (r.left < clip_min) {
        const int32_t skip = clip_min - r.left;
        r.z += skip * r.dz;
        if (Textured) r.u += skip * r.du, r.v += skip * r.dv;
        r.left = clip_min;
    }
    right = std::min(right, clip_max);
    r.n = right - r.left;
    return r.n > 0;
}

template <bool Textured, class Pixel>
void reference_fill(const SpanRows<uint32_t> &t, SpanEdge a, SpanEdge b, Pixel pixel) {
    uint32_t *row = t.row;
    int32_t *depth = t.depth_row;
    for (int32_t y = 0; y < t.rows; ++y) {
        ReferenceRow r;
        if (reference_row<Textured>(a, b, t.clip_x_min, t.clip_x_max, r)) {
            for (int32_t k = 0; k < r.n; ++k) {
                const int32_t x = r.left + k;
                if (r.z < depth[x]) {
                    depth[x] = r.z;
                    row[x] = pixel(r.u, r.v);
                }
                r.z += r.dz;
                if (Textured) r.u += r.du, r.v += r.dv;
            }
        }
        for (SpanEdge *e : {&a, &b}) {
            e->x += e->dx, e->z += e->dz;
            if (Textured) e->u += e->du, e->v += e->dv;
        }
        row += t.pitch;
        depth += t.pitch;
    }
}

// A set of triangles of about `area` pixels, set up once into halves.
struct Scene {
    RenderBuffer *buffer = nullptr;
    std::vector<TriangleHalf> halves;
    std::vector<uint32_t> colours;  // per half
    std::vector<uint32_t> texture = std::vector<uint32_t>(256 * 256);
    int64_t pixels = 0;  // span pixels of one pass

    Scene(float area, int triangles) {
        display_driver->open_flags = OPEN_DEPTH;
        buffer = render_create_buffer(WIDTH, HEIGHT);
        if (buffer == nullptr) std::abort();
        std::mt19937 rng(19);
        std::uniform_real_distribution<float> unit(0.0f, 1.0f);
        for (uint32_t i = 0; i < texture.size(); ++i) texture[i] = i * 2654435761u;
        const float side = std::sqrt(2 * area);  // two sides of this length enclose the area
        for (int i = 0; i < triangles; ++i) {
            // At a random turn and shear, placed anywhere, each corner at its own depth.
            const float cx = side / 2 + unit(rng) * (WIDTH - side), cy = side / 2 + unit(rng) * (HEIGHT - side);
            const float angle = unit(rng) * 6.2831853f;
            const float shape[3][2] = {{0, 0}, {side, 0}, {side * (unit(rng) - 0.5f), side}};
            RenderVertex v[3];
            for (int k = 0; k < 3; ++k) {
                const float x = shape[k][0] - side / 3, y = shape[k][1] - side / 3;
                v[k] = RenderVertex{cx + x * std::cos(angle) - y * std::sin(angle),
                                    cy + x * std::sin(angle) + y * std::cos(angle),
                                    unit(rng) * 100,
                                    unit(rng) * 255,
                                    unit(rng) * 255,
                                    32};
            }
            TriangleHalf h[2];
            const int n = raster_triangle_setup(buffer, v[0], v[1], v[2], h);
            for (int k = 0; k < n; ++k) {
                halves.push_back(h[k]);
                colours.push_back(static_cast<uint32_t>(i) * 0x010305u);
            }
        }
        for (const TriangleHalf &h : halves) {
            SpanEdge a = h.short_edge, b = h.long_edge;
            for (int32_t y = 0; y < h.rows; ++y) {
                ReferenceRow r;
                if (reference_row<false>(a, b, buffer->clip_x_min, buffer->clip_x_max, r)) pixels += r.n;
                a.x += a.dx, b.x += b.dx;
            }
        }
    }

    SpanRows<uint32_t> rows(size_t k) const { return raster_half_rows(buffer, halves[k], true); }

    void reset() const {
        std::fill(buffer->pixels, buffer->pixels + WIDTH * HEIGHT, 0u);
        std::fill(buffer->depth, buffer->depth + WIDTH * HEIGHT, RENDER_DEPTH_EMPTY);
    }

    // The picture that one pass of `fill` draws.
    template <class Fill>
    std::vector<uint32_t> draw(Fill fill) const {
        reset();
        for (size_t k = 0; k < halves.size(); ++k) fill(*this, k);
        return {buffer->pixels, buffer->pixels + WIDTH * HEIGHT};
    }
};

// The scene of triangles of about `area` pixels: 190 or 3000.
const Scene &scene(int64_t area) {
    static const Scene small(190, 256), large(3000, 16);
    return area == 190 ? small : large;
}

// Runs `fill` over every half of the scene once per iteration and reports the
// span pixels per second; the buffer it leaves is returned for comparison.
template <class Fill>
std::vector<uint32_t> run_fills(benchmark::State &state, const Scene &s, Fill fill) {
    for (auto _ : state) {
        state.PauseTiming();
        s.reset();
        state.ResumeTiming();
        for (size_t k = 0; k < s.halves.size(); ++k) fill(s, k);
        benchmark::ClobberMemory();
    }
    state.counters["px/s"] =
        benchmark::Counter(static_cast<double>(s.pixels), benchmark::Counter::kIsIterationInvariantRate);
    return {s.buffer->pixels, s.buffer->pixels + WIDTH * HEIGHT};
}

void fill_flat_reference(const Scene &s, size_t k) {
    const uint32_t colour = s.colours[k];
    reference_fill<false>(s.rows(k), s.halves[k].short_edge, s.halves[k].long_edge,
                          [colour](int32_t, int32_t) { return colour; });
}

void fill_textured_reference(const Scene &s, size_t k) {
    const uint32_t *texture = s.texture.data();
    reference_fill<true>(s.rows(k), s.halves[k].short_edge, s.halves[k].long_edge, [texture](int32_t u, int32_t v) {
        return texture[((v >> 16) & 0xFF) * 256 + ((u >> 16) & 0xFF)];
    });
}

// Every filler must draw the picture of its one-pixel-at-a-time reference.
void check_same(benchmark::State &state, const Scene &s, const std::vector<uint32_t> &drawn, bool textured) {
    static std::map<std::pair<const Scene *, bool>, std::vector<uint32_t>> pictures;
    auto &reference = pictures[{&s, textured}];
    if (reference.empty()) reference = s.draw(textured ? fill_textured_reference : fill_flat_reference);
    if (drawn != reference) state.SkipWithError("the filler and its reference draw different pictures");
}

// The flat depth filler with its vectors limited to state.range(0) pixels,
// over the scene of state.range(1).
void BM_FlatDepth(benchmark::State &state) {
    raster_limit_vector_width(static_cast<int32_t>(state.range(0)));
    if (raster_vector_width() != state.range(0)) {
        state.SkipWithError("the processor has no vectors this wide");
        raster_limit_vector_width(0);
        return;
    }
    const Scene &s = scene(state.range(1));
    const auto drawn = run_fills(state, s, [](const Scene &sc, size_t k) {
        raster_span_flat_depth(sc.rows(k), sc.halves[k].short_edge, sc.halves[k].long_edge, sc.colours[k]);
    });
    raster_limit_vector_width(0);
    check_same(state, s, drawn, false);
}

void BM_FlatDepthOnePixelAtATime(benchmark::State &state) {
    const Scene &s = scene(state.range(0));
    check_same(state, s, run_fills(state, s, fill_flat_reference), false);
}

void BM_TexturedDepth(benchmark::State &state) {
    const Scene &s = scene(state.range(0));
    const auto drawn = run_fills(state, s, [](const Scene &sc, size_t k) {
        raster_span_textured_depth(sc.rows(k), sc.halves[k].short_edge, sc.halves[k].long_edge, sc.texture.data());
    });
    check_same(state, s, drawn, true);
}

void BM_TexturedDepthOnePixelAtATime(benchmark::State &state) {
    const Scene &s = scene(state.range(0));
    check_same(state, s, run_fills(state, s, fill_textured_reference), true);
}

// The headless screen the copy benchmark writes to, probed and opened once;
// the probe's report is kept out of the benchmark's.
void open_headless_screen(int32_t width, int32_t height) {
    static bool open = false;
    if (open) return;
    open = true;
    headless_reset();
    screen_use_layer(&display_headless);
    std::fflush(stdout);
    const int out = dup(1), null = ::open("/dev/null", O_WRONLY);
    dup2(null, 1);
    const int ok = display_driver->probe() && display_driver->open(width, height, 0);
    std::fflush(stdout);
    dup2(out, 1);
    close(null);
    close(out);
    if (!ok) std::abort();
}

// The screen copy of a 640 x 480 buffer: three table lookups and two ORs per
// pixel into the 16-bit screen. The screen is one pixel larger each way so
// that the whole buffer is copied.
void BM_ScreenCopy565(benchmark::State &state) {
    open_headless_screen(641, 481);
    display_driver->open_flags = 0;
    RenderBuffer *b = render_create_buffer(640, 480);
    if (b == nullptr) std::abort();
    for (int32_t i = 0; i < 640 * 480; ++i) b->pixels[i] = static_cast<uint32_t>(i) * 2654435761u;
    RenderBuffer *previous = display_driver->current_buffer;
    render_select_buffer(b);
    for (auto _ : state) {
        display_driver->copy(0, 0);
        benchmark::ClobberMemory();
    }
    state.counters["px/s"] = benchmark::Counter(640.0 * 480.0, benchmark::Counter::kIsIterationInvariantRate);
    render_free_buffer(b);
    render_select_buffer(previous);
}

}  // namespace

BENCHMARK(BM_FlatDepth)->ArgNames({"lanes", "area"})->ArgsProduct({{16, 1}, {190, 3000}});
BENCHMARK(BM_FlatDepthOnePixelAtATime)->ArgName("area")->Arg(190)->Arg(3000);
BENCHMARK(BM_TexturedDepth)->ArgName("area")->Arg(190)->Arg(3000);
BENCHMARK(BM_TexturedDepthOnePixelAtATime)->ArgName("area")->Arg(190)->Arg(3000);
BENCHMARK(BM_ScreenCopy565);
BENCHMARK_MAIN();
