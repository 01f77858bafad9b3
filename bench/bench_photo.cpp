// Photo-like pictures through 2kim's new readers, on a 4096 x 4096 landscape:
//  - PNG and JPEG decoding by the readers beside the bare library decoding the
//    same bytes into a buffer of its own, in the same run (goal: at most 1.05x);
//  - a whole "2kim -8 photo.jpg" in process beside the sum of its parts
//    (decode, quantize, save; goal: at most 1.2x), and beside a Pillow script
//    that opens the same file, quantizes it to 254 colours with its fast octree
//    and saves a paletted BMP (goal: at least as fast; skipped without
//    python3-pil). The script's time is its process's processor time, start-up
//    included, as the whole run's is this process's.
//  - the peak memory of the whole run, in a child process (goal: at most 1.5x
//    the picture's 24-bit size plus its 8-bit plane).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <png.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "2kim.h"
#include "bench_picture.h"
#include "bench_support.h"
#include "core/memory.h"
#include "core/mstream.h"
#include "image/jpeg_picture.h"
#include "image/kim.h"
#include "image/pixel_convert.h"
#include "image/png_picture.h"

namespace {

constexpr int SIDE = 4096;
constexpr int64_t PIXELS = int64_t(SIDE) * SIDE;

std::vector<uint8_t> encode_jpeg(const std::vector<uint8_t> &rgb) {
    tjhandle h = tjInitCompress();
    unsigned char *data = nullptr;
    unsigned long size = 0;
    if (tjCompress2(h, rgb.data(), SIDE, SIDE * 3, SIDE, TJPF_RGB, &data, &size, TJSAMP_420, 90, 0) != 0) std::abort();
    std::vector<uint8_t> out(data, data + size);
    tjFree(data);
    tjDestroy(h);
    return out;
}

std::vector<uint8_t> encode_png(const std::vector<uint8_t> &rgb) {
    std::vector<uint8_t> out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_set_write_fn(
        png, &out,
        [](png_structp p, png_bytep d, png_size_t n) {
            auto *o = static_cast<std::vector<uint8_t> *>(png_get_io_ptr(p));
            o->insert(o->end(), d, d + n);
        },
        nullptr);
    png_set_IHDR(png, info, SIDE, SIDE, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_set_compression_level(png, 3);
    png_write_info(png, info);
    for (int y = 0; y < SIDE; ++y) png_write_row(png, rgb.data() + size_t(y) * SIDE * 3);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

struct Files {
    std::string dir;
    std::vector<uint8_t> jpeg, png;

    Files() {
        const std::vector<uint8_t> rgb = bench_landscape(SIDE, SIDE);
        jpeg = encode_jpeg(rgb);
        png = encode_png(rgb);
        char name[] = "/tmp/kestrin-photo-XXXXXX";
        if (mkdtemp(name) == nullptr) std::abort();
        dir = name;
        std::FILE *f = std::fopen((dir + "/photo.jpg").c_str(), "wb");
        if (f == nullptr || std::fwrite(jpeg.data(), 1, jpeg.size(), f) != jpeg.size()) std::abort();
        std::fclose(f);
        if (chdir(dir.c_str()) != 0) std::abort();
    }
    ~Files() {
        for (const char *n : {"/photo.jpg", "/out.kim", "/pil.bmp"}) std::remove((dir + n).c_str());
        rmdir(dir.c_str());
    }
};

Files &files() {
    static Files f;
    return f;
}

double cpu_ms() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// Runs a reader's core over a stream of the bytes, opened once.
void run_reader(benchmark::State &state, const std::vector<uint8_t> &bytes, KimImage *(*read)(MemStream *)) {
    MemStream *stream = mstream_from_memory(bytes.data(), uint32_t(bytes.size()));
    for (auto _ : state) {
        stream->position = 0;
        KimImage *image = read(stream);
        if (image == nullptr) state.SkipWithError("the reader failed");
        kim_free(image);
    }
    mstream_close(stream);
    state.SetItemsProcessed(state.iterations() * PIXELS);
}

void BM_PngReader(benchmark::State &state) { run_reader(state, files().png, png_picture_read); }
void BM_JpegReader(benchmark::State &state) { run_reader(state, files().jpeg, jpeg_picture_read); }

void BM_JpegBare(benchmark::State &state) {
    const std::vector<uint8_t> &jpeg = files().jpeg;
    for (auto _ : state) {
        tjhandle h = tjInitDecompress();
        int w = 0, hh = 0, s = 0, c = 0;
        tjDecompressHeader3(h, jpeg.data(), jpeg.size(), &w, &hh, &s, &c);
        auto *out = static_cast<uint8_t *>(std::calloc(size_t(w) * hh * 3, 1));  // a fresh buffer, as a reader's
        if (tjDecompress2(h, jpeg.data(), jpeg.size(), out, w, w * 3, hh, TJPF_RGB, 0) != 0)
            state.SkipWithError("tjDecompress2 failed");
        std::free(out);
        tjDestroy(h);
    }
    state.SetItemsProcessed(state.iterations() * PIXELS);
}

struct PngSource {
    const uint8_t *data;
    size_t position;
};

void BM_PngBare(benchmark::State &state) {
    const std::vector<uint8_t> &bytes = files().png;
    std::vector<png_bytep> rows(SIDE);
    for (auto _ : state) {
        PngSource source{bytes.data(), 0};
        png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
        png_infop info = png_create_info_struct(png);
        png_set_read_fn(png, &source, [](png_structp p, png_bytep d, png_size_t n) {
            auto *s = static_cast<PngSource *>(png_get_io_ptr(p));
            std::memcpy(d, s->data + s->position, n);
            s->position += n;
        });
        png_read_info(png, info);
        // A fresh buffer, as a reader's.
        auto *out = static_cast<uint8_t *>(std::calloc(png_get_rowbytes(png, info) * png_get_image_height(png, info), 1));
        for (int y = 0; y < SIDE; ++y) rows[y] = out + size_t(y) * SIDE * 3;
        png_read_image(png, rows.data());
        png_destroy_read_struct(&png, &info, nullptr);
        std::free(out);
    }
    state.SetItemsProcessed(state.iterations() * PIXELS);
}

// Runs 2kim with its trace sent to /dev/null.
bool run_2kim(std::vector<std::string> args) {
    std::fflush(stdout);
    const int saved = dup(1), null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    args.insert(args.begin(), "2kim");
    std::vector<char *> argv;
    for (std::string &s : args) argv.push_back(s.data());
    argv.push_back(nullptr);
    const bool ok = main_2kim(int(args.size()), argv.data()) == 0;
    std::fflush(stdout);
    dup2(saved, 1);
    close(null);
    close(saved);
    return ok;
}

BenchPeak whole_run_peak() {
    files();
    return bench_child_peak([] { return run_2kim({"-8", "photo.jpg", "out.kim"}); });
}

void BM_2kim8WholeRun(benchmark::State &state) {
    static const BenchPeak peak = whole_run_peak();
    for (auto _ : state)
        if (!run_2kim({"-8", "photo.jpg", "out.kim"})) state.SkipWithError("2kim failed");
    state.SetItemsProcessed(state.iterations() * PIXELS);
    state.counters["peak_counted_MB"] = peak.counted_mb;
    state.counters["peak_resident_MB"] = peak.resident_mb;
    state.counters["goal_MB"] = 1.5 * (PIXELS * 3 + PIXELS + 768) / 1e6;
}

// The parts of that run, each timed on its own: decode (the file opened and
// read), quantize (the 8-bit plane made), save.
void BM_2kim8Parts(benchmark::State &state) {
    files();
    double decode = 0, quantize = 0, save = 0;
    for (auto _ : state) {
        double t = cpu_ms();
        MemStream *stream = mstream_open("photo.jpg", "rb");
        KimImage *image = stream != nullptr ? jpeg_picture_read(stream) : nullptr;
        if (stream != nullptr) mstream_close(stream);
        decode += cpu_ms() - t;
        if (image == nullptr) {
            state.SkipWithError("decode failed");
            return;
        }
        t = cpu_ms();
        (void)kim_make_8(image);
        quantize += cpu_ms() - t;
        t = cpu_ms();
        if (!kim_save("out.kim", image)) state.SkipWithError("save failed");
        save += cpu_ms() - t;
        kim_free(image);
    }
    const double n = double(state.iterations());
    state.counters["decode_ms"] = decode / n;
    state.counters["quantize_ms"] = quantize / n;
    state.counters["save_ms"] = save / n;
    state.counters["sum_ms"] = (decode + quantize + save) / n;
}

// The Pillow script, run as a process of its own; its processor time is reported.
void BM_PillowScript(benchmark::State &state) {
    files();
    const char *python = access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
    const std::string probe = std::string(python) + " -c 'import PIL.Image' 2>/dev/null";
    if (std::system(probe.c_str()) != 0) {
        state.SkipWithError("the Python imaging library is not installed (python3-pil)");
        return;
    }
    const char *script =
        "from PIL import Image\n"
        "Image.open('photo.jpg').quantize(254, method=Image.Quantize.FASTOCTREE).save('pil.bmp')\n";
    for (auto _ : state) {
        const pid_t pid = fork();
        if (pid == 0) {
            execl(python, python, "-c", script, static_cast<char *>(nullptr));
            _exit(127);
        }
        int status = 0;
        rusage usage{};
        wait4(pid, &status, 0, &usage);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) state.SkipWithError("the script failed");
        state.SetIterationTime(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
                               (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6);
    }
    state.SetItemsProcessed(state.iterations() * PIXELS);
}

}  // namespace

BENCHMARK(BM_PngReader)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PngBare)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JpegReader)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JpegBare)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_2kim8WholeRun)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_2kim8Parts)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PillowScript)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
