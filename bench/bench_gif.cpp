// GIF decoding of 4096 x 4096 pictures, side by side with giflib's DGifSlurp
// on the same files, which giflib's own encoder writes. Two pictures: one like
// a photograph (smooth shading under noise, which LZW packs poorly) and one
// like a drawing (flat areas, so long strings). Before anything is timed, the
// pixels of both decoders are compared with the picture that was written.
// Reports pixels per second; both decoders read from memory.
#include <benchmark/benchmark.h>
#include <gif_lib.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "core/memory.h"
#include "core/mstream.h"
#include "image/gif.h"
#include "image/kim.h"

namespace {

constexpr int SIZE = 4096;
// The cast widens the product to size_t before multiplying: 4096 * 4096 = 16 777 216 pixels, one
// byte each.
constexpr std::size_t PIXELS = static_cast<std::size_t>(SIZE) * SIZE;

using Pixels = std::vector<uint8_t>;

// The generator has a fixed seed, so each run builds the same picture and timings stay comparable.
Pixels photo_picture() {
    Pixels p(PIXELS);
    std::mt19937 random(7);
    for (int y = 0; y < SIZE; ++y) {
        for (int x = 0; x < SIZE; ++x) {
            // The waves add at most 120 either way, so shade stays within 8 to 248. The noise of
            // -4 to 4 then widens that to 4 to 252, inside a byte.
            const double shade = 128 + 60 * std::sin(x / 97.0) + 45 * std::cos(y / 61.0) + 15 * std::sin((x + y) / 23.0);
            const int noisy = static_cast<int>(shade) + static_cast<int>(random() % 9) - 4;
            p[static_cast<std::size_t>(y) * SIZE + x] = static_cast<uint8_t>(noisy < 0 ? 0 : noisy > 255 ? 255 : noisy);
        }
    }
    return p;
}

Pixels drawing_picture() {
    Pixels p(PIXELS);
    for (int y = 0; y < SIZE; ++y) {
        for (int x = 0; x < SIZE; ++x) {
            // Offsets from the centre of a 512 x 512 tile. Along dy = 0 the ring covers distances
            // 140 to 159, since 140 * 140 differs from 22 500 by 2900 but 139 * 139 by 3179.
            const int dx = x % 512 - 256, dy = y % 512 - 256;
            const bool ring = std::abs(dx * dx + dy * dy - 150 * 150) < 3000;
            // Blocks of 128 x 96 pixels get a value from 0 to 15. At x = 300, y = 100 this is (2 *
            // 7 + 1 * 13) % 16 = 11. The ring takes precedence over the diagonal stripes, and
            // those over the blocks.
            const int area = (x / 128 * 7 + y / 96 * 13) % 16;
            p[static_cast<std::size_t>(y) * SIZE + x] = static_cast<uint8_t>(ring ? 255 : (x + 2 * y) % 700 < 3 ? 128 : area);
        }
    }
    return p;
}

// Output callback for giflib, which takes any count other than length as a failed write. UserData
// is the vector handed to EGifOpen.
int write_to_vector(GifFileType *gif, const GifByteType *data, int length) {
    auto *out = static_cast<std::vector<uint8_t> *>(gif->UserData);
    out->insert(out->end(), data, data + length);
    return length;
}

// The picture as giflib's encoder writes it, on a grey palette.
std::vector<uint8_t> encode(Pixels &pixels) {
    std::vector<uint8_t> file;
    int error = 0;
    GifFileType *gif = EGifOpen(&file, write_to_vector, &error);
    GifColorType colours[256];
    for (int i = 0; i < 256; ++i) colours[i] = GifColorType{static_cast<GifByteType>(i), static_cast<GifByteType>(i),
                                                            static_cast<GifByteType>(255 - i)};
    ColorMapObject *map = GifMakeMapObject(256, colours);
    // The chain stops at the first failure, so a null gif reaches none of these calls. With 256
    // colours in the screen's map and none for the image, each byte value is a valid index and
    // pixels pass through unchanged.
    bool ok = gif != nullptr && EGifPutScreenDesc(gif, SIZE, SIZE, 8, 0, map) == GIF_OK &&
              EGifPutImageDesc(gif, 0, 0, SIZE, SIZE, false, nullptr) == GIF_OK;
    for (int y = 0; ok && y < SIZE; ++y)
        ok = EGifPutLine(gif, pixels.data() + static_cast<std::size_t>(y) * SIZE, SIZE) == GIF_OK;
    // The close comes before the test of ok, so an open encoder is closed even after a failed
    // line. It also writes the end of the GIF, so file is complete only after this.
    if (gif == nullptr || EGifCloseFile(gif, &error) != GIF_OK || !ok) {
        std::fprintf(stderr, "giflib could not write the picture\n");
        std::abort();
    }
    GifFreeMapObject(map);
    return file;
}

struct MemoryInput {
    const uint8_t *data;
    std::size_t size;
    std::size_t position;
};

// Input callback for giflib. Near the end it hands over just the bytes left, then 0, which giflib
// sees as a short read.
int read_from_memory(GifFileType *gif, GifByteType *buffer, int length) {
    auto *in = static_cast<MemoryInput *>(gif->UserData);
    const std::size_t left = in->size - in->position;
    const std::size_t n = static_cast<std::size_t>(length) < left ? static_cast<std::size_t>(length) : left;
    std::memcpy(buffer, in->data + in->position, n);
    in->position += n;
    return static_cast<int>(n);
}

// Decodes with giflib; the pixels of its first image go to `out` when given.
bool giflib_decode(const std::vector<uint8_t> &file, Pixels *out) {
    // DGifOpen keeps the address of input, so input has to live until DGifCloseFile below.
    MemoryInput input{file.data(), file.size(), 0};
    int error = 0;
    GifFileType *gif = DGifOpen(&input, read_from_memory, &error);
    if (gif == nullptr) return false;
    const bool ok = DGifSlurp(gif) == GIF_OK && gif->ImageCount == 1;
    // RasterBits belongs to gif, so the copy must precede the close. It takes PIXELS bytes without
    // looking at the image's size, so a caller passing out needs a SIZE x SIZE picture.
    if (ok && out != nullptr) out->assign(gif->SavedImages[0].RasterBits, gif->SavedImages[0].RasterBits + PIXELS);
    DGifCloseFile(gif, &error);
    return ok;
}

// One encoded picture and a stream over it, checked once on construction. The destructor closes
// the stream, so pass a Picture by reference: a copy would close the same stream again.
struct Picture {
    std::vector<uint8_t> file;
    MemStream *stream = nullptr;

    explicit Picture(Pixels pixels) : file(encode(pixels)) {
        stream = mstream_from_memory(file.data(), static_cast<uint32_t>(file.size()));
        KimImage *image = gif_read(stream);
        Pixels theirs;
        // The dimensions are tested before memcmp, which reads PIXELS bytes from indices and would
        // overrun a smaller image.
        const bool same = image != nullptr && image->width == SIZE && image->height == SIZE &&
                          std::memcmp(image->indices, pixels.data(), PIXELS) == 0 &&
                          giflib_decode(file, &theirs) && theirs == pixels;
        kim_free(image);
        if (!same) {
            std::fprintf(stderr, "the decoders disagree with the picture written\n");
            std::abort();
        }
    }
    ~Picture() { mstream_close(stream); }
};

// The first call builds and checks both pictures, whichever kind it asks for. The benchmarks call
// this ahead of their loops, so that work is not timed.
Picture &picture(int kind) {
    static Picture photo(photo_picture());
    static Picture drawing(drawing_picture());
    return kind == 0 ? photo : drawing;
}

void report(benchmark::State &state, const Picture &p) {
    // An item is one pixel, so the library's items per second are pixels per second.
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(PIXELS));
    state.counters["file_bytes"] = static_cast<double>(p.file.size());
    state.SetLabel(state.range(0) == 0 ? "photo" : "drawing");
}

void BM_GifRead(benchmark::State &state) {
    Picture &p = picture(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        // The previous read, or the check in the constructor, moved the position; each pass has to
        // start at the GIF's first byte.
        p.stream->position = 0;
        KimImage *image = gif_read(p.stream);
        benchmark::DoNotOptimize(image);
        kim_free(image);
    }
    report(state, p);
}

// Passing nullptr leaves out the copy of the pixels, so a pass times opening, decoding and
// closing, as BM_GifRead times reading and freeing.
void BM_GiflibSlurp(benchmark::State &state) {
    Picture &p = picture(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        if (!giflib_decode(p.file, nullptr)) state.SkipWithError("giflib could not read the picture");
    }
    report(state, p);
}

}  // namespace

// Argument 0 selects the photo and 1 the drawing, as in picture() and report().
BENCHMARK(BM_GifRead)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GiflibSlurp)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
