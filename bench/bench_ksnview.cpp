// ksnview's frames: a generated scene of 49 928 triangles drawn headless at
// 640 x 480, at both depths, with the shares of a frame's time spent
// transforming (tracks, lighting, clipping, projecting), setting triangles up
// and filling spans; and the same screen triangles filled by the rasterizer
// beside SDL2's software renderer (SDL_RenderGeometry into a surface of the
// same size), flat and textured, in one run.
//
// The scene: four grids of 79 x 79 squares (12 482 triangles each), two flat
// and two textured, turned and set at different depths so that they overlap
// and cover the picture, as a frame of a busy scene would. Pixel rates count
// the pixels of every span (drawn or hidden by depth) as the rasterizer's
// span rule gives them; SDL is credited with the same count.
#include <SDL.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/memory.h"
#include "render/display_driver.h"
#include "render/display_headless.h"
#include "render/rasterizer.h"
#include "scene/scene.h"
#include "scene_load.h"
#include "support/scene_fixture.h"
#include "view/scene_view.h"

namespace {

constexpr int32_t WIDTH = 640, HEIGHT = 480, CELLS = 79;

// The scene's files, in a folder of their own for the run.
struct Folder {
    std::string path;
    Folder() {
        char name[] = "/tmp/kestrin-bench-XXXXXX";
        path = mkdtemp(name) != nullptr ? name : "/tmp";
    }
    std::string file(const std::string &name) const { return path + "/" + name; }
};

void write_text(const std::string &path, const std::string &text) {
    if (std::FILE *f = std::fopen(path.c_str(), "w")) {
        std::fputs(text.c_str(), f);
        std::fclose(f);
    }
}

struct Fixture {
    Folder dir;
    Scene *scene = nullptr;

    Fixture() {
        fixture_save_kob(dir.file("flat.kob"), fixture_grid(CELLS, 6.0f, 0x40A0E0, nullptr));
        fixture_save_kob(dir.file("tex.kob"), fixture_grid(CELLS, 6.0f, 0, "tex.kim"));
        fixture_save_texture(dir.file("tex.kim"));
        write_text(dir.file("scene.ksn"),
                   "__KSN__\nAMBIENT 60 60 60\n"
                   "LIGHT { TYPE omni COLOR 255 255 255 INTENSITY 1 ANIM { INFOCH 3 KEY 0 0 -4 -6 0 0 0 } }\n"
                   "OBJECT { TYPE kob FILE flat.kob ANIM { INFOCH 6 KEY 0 -1 0 9 300 -500 0 0 0 0 } }\n"
                   "OBJECT { TYPE kob FILE tex.kob ANIM { INFOCH 6 KEY 0 1 0.5 8 -400 300 200 0 0 0 } }\n"
                   "OBJECT { TYPE kob FILE flat.kob ANIM { INFOCH 6 KEY 0 0.5 -1 7 200 600 -300 0 0 0 } }\n"
                   "OBJECT { TYPE kob FILE tex.kob ANIM { INFOCH 6 KEY 0 -0.5 1 10 -200 -300 500 0 0 0 } }\n");
        scene = scene_load_for_view(dir.file("scene.ksn").c_str());
        headless_reset();
        screen_use_layer(&display_headless);
        std::fflush(stdout);
        (void)display_driver->probe();
        (void)display_driver->open(WIDTH, HEIGHT, OPEN_DEPTH);
    }
};

Fixture &fixture() {
    static Fixture f;
    return f;
}

// The seconds of a frame run to `stage`: the fastest of several runs, as the
// machine's other work only ever adds time.
double frame_seconds(SceneView &view, ViewStage stage) {
    view.stage = stage;
    double best = 1e9;
    for (int run = 0; run < 15; ++run) {
        const uint64_t start = SDL_GetPerformanceCounter();
        view_render(view, 0);
        best = std::min(best, static_cast<double>(SDL_GetPerformanceCounter() - start) / SDL_GetPerformanceFrequency());
    }
    view.stage = ViewStage::fill;
    return best;
}

void BM_KsnviewFrame(benchmark::State &state) {
    const auto depth = static_cast<int32_t>(state.range(0));
    SceneView view{};
    if (fixture().scene == nullptr || !view_open(view, fixture().scene, WIDTH, HEIGHT, depth)) {
        state.SkipWithError("no scene");
        return;
    }
    for (auto _ : state) {
        view_render(view, 0);
        benchmark::DoNotOptimize(view.buffer->depth[0]);
    }
    state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["triangles"] = static_cast<double>(view.triangles);
    const double transform = frame_seconds(view, ViewStage::transform);
    const double setup = frame_seconds(view, ViewStage::setup);
    const double whole = frame_seconds(view, ViewStage::fill);
    state.counters["transform%"] = 100.0 * transform / whole;
    state.counters["setup%"] = 100.0 * (setup - transform) / whole;
    state.counters["fill%"] = 100.0 * (whole - setup) / whole;
    view_close(view);
}
BENCHMARK(BM_KsnviewFrame)->Arg(8)->Arg(16)->Unit(benchmark::kMillisecond);

// The screen triangles of the scene's frame 0, as the rasterizer receives them.
const std::vector<RenderVertex> &screen_triangles() {
    static std::vector<RenderVertex> corners = [] {
        std::vector<RenderVertex> c;
        SceneView view{};
        if (fixture().scene != nullptr && view_open(view, fixture().scene, WIDTH, HEIGHT, 16)) {
            view.capture = &c;
            view_render(view, 0);
            view_close(view);
        }
        return c;
    }();
    return corners;
}

// The span pixels of a triangle: the rows of its halves between their edges,
// each clipped to the buffer's columns, as the span fillers count them.
int64_t span_pixels(const RenderBuffer *buffer, const RenderVertex *t) {
    TriangleHalf halves[2];
    const int count = raster_triangle_setup(buffer, t[0], t[1], t[2], halves);
    int64_t pixels = 0;
    for (int h = 0; h < count; ++h) {
        SpanEdge a = halves[h].short_edge, b = halves[h].long_edge;
        for (int32_t r = 0; r < halves[h].rows; ++r, a.x += a.dx, b.x += b.dx) {
            const int32_t ax = a.x >> 16, bx = b.x >> 16;
            if (ax == bx) continue;
            const int32_t left = std::max(std::min(ax, bx), buffer->clip_x_min);
            const int32_t n = std::min(std::max(ax, bx), buffer->clip_x_max) - left;
            if (n > 0) pixels += n;
        }
    }
    return pixels;
}

std::vector<uint32_t> checker_texture() {
    std::vector<uint32_t> texels(VIEW_TEXELS);
    for (int32_t i = 0; i < VIEW_TEXELS; ++i) texels[i] = ((i >> 5) ^ (i >> 13)) & 1 ? 0x30C0E0u : 0xE04020u;
    return texels;
}

void BM_RasterizerFill(benchmark::State &state) {
    const bool textured = state.range(0) != 0;
    const std::vector<RenderVertex> &t = screen_triangles();
    DisplayDriver *d = display_driver;
    RenderBuffer *buffer = d->create_buffer(WIDTH, HEIGHT);
    d->select_buffer(buffer);
    const std::vector<uint32_t> texture = checker_texture();
    int64_t pixels = 0;
    for (size_t i = 0; i + 2 < t.size(); i += 3) pixels += span_pixels(buffer, &t[i]);
    for (auto _ : state) {
        d->clear_buffer(0);
        for (size_t i = 0; i + 2 < t.size(); i += 3) {
            if (textured)
                d->draw_textured_triangle(t[i], t[i + 1], t[i + 2], texture.data());
            else
                d->draw_triangle(t[i], t[i + 1], t[i + 2], 0x40A0E0);
        }
        benchmark::DoNotOptimize(buffer->pixels[0]);
    }
    state.counters["triangles"] = static_cast<double>(t.size() / 3);
    state.counters["px/s"] =
        benchmark::Counter(static_cast<double>(pixels * state.iterations()), benchmark::Counter::kIsRate);
    d->free_buffer(buffer);
}
BENCHMARK(BM_RasterizerFill)->ArgName("textured")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_Sdl2SoftwareFill(benchmark::State &state) {
    const bool textured = state.range(0) != 0;
    const std::vector<RenderVertex> &t = screen_triangles();
    SDL_Surface *surface = SDL_CreateRGBSurfaceWithFormat(0, WIDTH, HEIGHT, 32, SDL_PIXELFORMAT_ABGR8888);
    SDL_Renderer *renderer = surface != nullptr ? SDL_CreateSoftwareRenderer(surface) : nullptr;
    if (renderer == nullptr) {
        state.SkipWithError(SDL_GetError());
        if (surface != nullptr) SDL_FreeSurface(surface);
        return;
    }
    const std::vector<uint32_t> texels = checker_texture();
    SDL_Texture *texture = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ABGR8888, SDL_TEXTUREACCESS_STATIC, 256, 256);
    SDL_UpdateTexture(texture, nullptr, texels.data(), 256 * 4);
    std::vector<SDL_Vertex> vertices;
    for (const RenderVertex &v : t)
        vertices.push_back({{v.x, v.y}, {0xE0, 0xA0, 0x40, 0xFF}, {v.u / 256.0f, v.v / 256.0f}});
    RenderBuffer *counting = display_driver->create_buffer(WIDTH, HEIGHT);
    int64_t pixels = 0;
    for (size_t i = 0; i + 2 < t.size(); i += 3) pixels += span_pixels(counting, &t[i]);
    display_driver->free_buffer(counting);
    for (auto _ : state) {
        SDL_SetRenderDrawColor(renderer, 0, 0, 0, 0xFF);
        SDL_RenderClear(renderer);
        SDL_RenderGeometry(renderer, textured ? texture : nullptr, vertices.data(), static_cast<int>(vertices.size()),
                           nullptr, 0);
        SDL_RenderFlush(renderer);
        benchmark::DoNotOptimize(static_cast<uint32_t *>(surface->pixels)[0]);
    }
    state.counters["triangles"] = static_cast<double>(t.size() / 3);
    state.counters["px/s"] =
        benchmark::Counter(static_cast<double>(pixels * state.iterations()), benchmark::Counter::kIsRate);
    SDL_DestroyTexture(texture);
    SDL_DestroyRenderer(renderer);
    SDL_FreeSurface(surface);
}
BENCHMARK(BM_Sdl2SoftwareFill)->ArgName("textured")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
