/*
 * Builds PCX files from known samples and checks the decoded plane together with the trace that
 * the reader prints on standard output. The helpers capture that output around each read, and
 * expected_rgb works out the interleaved pixels from the planar samples independently of the
 * reader. Hand-written streams cover runs that cross lines, and further tests cover refused,
 * damaged and stored regression files. The reader's error code is shared state, so it is looked at
 * before another read can change it.
 */
#include "image/pcx.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "core/memory.h"
#include "support/picture_writer.h"
#include "support/test_support.h"

namespace {

// What one read leaves behind: the owned image or null, the captured trace, and whether the
// refusal was for the number of planes.
struct PcxResult {
    PicturePtr image;
    std::string out;
    bool unsupported = false;
};

PcxResult read_pcx(const Bytes &bytes) {
    PcxResult r;
    r.out = capture_stdout([&] {
        MemStream *stream = mstream_from_memory(bytes.data(), static_cast<uint32_t>(bytes.size()));
        r.image.reset(pcx_read(stream));
        // Copied right after the read, because pcx_error is shared and the next read may change
        // it.
        r.unsupported = pcx_error == PCX_ERR_PLANES;
        mstream_close(stream);
    });
    return r;
}

// Has the plain reader form that read_damaged and replay_pictures take, and keeps the trace out of
// the test log. The returned image belongs to the caller.
KimImage *read_quietly(MemStream *stream) {
    KimImage *image = nullptr;
    capture_stdout([&] { image = pcx_read(stream); });
    return image;
}

Bytes random_samples(std::size_t count, unsigned seed) {
    std::mt19937 random(seed);
    Bytes samples(count);
    // Runs and single bytes, with values of 0xC0 and up that need a run byte.
    for (std::size_t i = 0; i < count; ++i)
        samples[i] = random() % 3 == 0 && i > 0 ? samples[i - 1] : static_cast<uint8_t>(random());
    return samples;
}

Bytes file_palette() {
    Bytes palette(768);
    // The cast wraps below zero, so the values fall from 255 to 0 three times over: entry 256 is
    // -1, stored as 255.
    for (int i = 0; i < 768; ++i) palette[i] = static_cast<uint8_t>(255 - i);
    return palette;
}

// The trace comes before the plane count and the dimensions are judged, so refused files print
// these lines as well.
std::string header_trace(int encoding, int planes, int bytes_per_line) {
    return "encode: " + std::to_string(encoding) + "\nbpp: 8\ncpp: " + std::to_string(planes) +
           ", bpsl: " + std::to_string(bytes_per_line) + ", pdata: 1\n";
}

// The 24-bit plane of a picture: planes 0, 1 and 2 as red, green and blue
// (missing ones zero), and one plane as grey.
Bytes expected_rgb(const PcxPicture &p) {
    // The zero fill is what a missing plane leaves in its channel, since the loop skips planes the
    // file does not have.
    Bytes rgb(static_cast<std::size_t>(p.width) * p.height * 3, 0);
    for (int32_t y = 0; y < p.height; ++y) {
        for (int32_t x = 0; x < p.width; ++x) {
            for (int c = 0; c < 3; ++c) {
                const int plane = p.planes == 1 ? 0 : c;
                if (plane >= p.planes) continue;
                // Samples lie row by row, and within a row plane by plane. With width 2 and three
                // planes holding 1 to 6, the first pixel takes samples 0, 2 and 4, giving 1, 3, 5,
                // and the second gives 2, 4, 6.
                rgb[(static_cast<std::size_t>(y) * p.width + x) * 3 + c] =
                    p.samples[(static_cast<std::size_t>(y) * p.planes + plane) * p.width + x];
            }
        }
    }
    return rgb;
}

}  // namespace

TEST(Pcx, PalettedPictures) {
    struct Case {
        const char *name;
        int32_t width, height;
        int bytes_per_line;
    };
    const std::vector<Case> cases = {
        {"odd width padded to an even count", 5, 3, 6},
        {"odd width, bytes per line equal to it", 5, 3, 5},
        {"width and height differ", 8, 2, 8},
        {"padded beyond the even count", 7, 4, 12},
    };
    for (const Case &c : cases) {
        PcxPicture picture{c.width, c.height, 1, random_samples(static_cast<std::size_t>(c.width) * c.height, 1)};
        picture.bytes_per_line = c.bytes_per_line;
        // A value that is easy to recognise if the reader took the padding at the end of a line
        // for pixels.
        picture.pad = 0xEE;
        picture.palette = file_palette();
        const PcxResult r = read_pcx(pcx_file(picture));
        ASSERT_NE(r.image, nullptr) << c.name;
        EXPECT_EQ(r.out, header_trace(1, 1, c.bytes_per_line) + "Done!\n") << c.name;
        EXPECT_EQ(r.image->flags, KIM_8BIT | KIM_PALSET) << c.name;
        EXPECT_EQ(r.image->width, c.width) << c.name;
        EXPECT_EQ(r.image->height, c.height) << c.name;
        EXPECT_EQ(Bytes(r.image->indices, r.image->indices + picture.samples.size()), picture.samples) << c.name;
        ASSERT_NE(r.image->palette, nullptr);
        // The palette keeps the file's 8-bit components, as every other
        // format's does (these were once cut to 6 bits, 255 read as 63, which
        // made 8-bit PCX pictures about four times too dark).
        EXPECT_EQ(Bytes(r.image->palette, r.image->palette + 768), picture.palette) << c.name;
    }
}

TEST(Pcx, TrueColourPictures) {
    struct Case {
        const char *name;
        int32_t width, height;
        int planes;
        int bytes_per_line;
        Bytes samples;  // empty: random
    };
    // The case full of 12s imitates the palette marker. A line of 63 samples is the longest run
    // PCX can code, so it fits in the pair 0xFF 12. The 600 lines then take 1200 bytes, and an odd
    // distance such as 769 from the end falls on a 12. Three planes must still be read as true
    // colour.
    const std::vector<Case> cases = {
        {"three planes, odd width padded", 5, 3, 3, 6, {}},
        {"three planes, odd width unpadded", 5, 3, 3, 5, {}},
        {"three planes, byte 769 from the end is 12", 63, 200, 3, 63, Bytes(63 * 200 * 3, 12)},
        {"four planes: the fourth is dropped", 3, 4, 4, 4, {}},
        {"one plane without the palette trailer: grey", 4, 3, 1, 4, {}},
        {"two planes: blue stays zero", 3, 2, 2, 4, {}},
    };
    for (const Case &c : cases) {
        const auto count = static_cast<std::size_t>(c.width) * c.height * c.planes;
        PcxPicture picture{c.width, c.height, c.planes, c.samples.empty() ? random_samples(count, 2) : c.samples};
        picture.bytes_per_line = c.bytes_per_line;
        picture.pad = 0xC3;
        const Bytes file = pcx_file(picture);
        // A file too short to have a byte there is traced with a marker of 0. The position printed
        // beside it is the size less 768, which is negative for such files, hence the cast to int
        // before the subtraction.
        const int marker = file.size() >= 769 ? file[file.size() - 769] : 0;
        // Confirms that the encoded file really has the 12 in place; otherwise the case would pass
        // without testing anything.
        ASSERT_TRUE(c.samples.empty() || marker == 12) << c.name;
        const PcxResult r = read_pcx(file);
        ASSERT_NE(r.image, nullptr) << c.name;
        EXPECT_EQ(r.out, header_trace(1, c.planes, c.bytes_per_line) + "hmmm...  no colorcode byte found: " +
                             std::to_string(static_cast<int>(file.size()) - 768) + "," + std::to_string(marker) +
                             "\nassuming 24 bits picture.\nDone!\n")
            << c.name;
        EXPECT_EQ(r.image->flags, KIM_24BIT) << c.name;
        EXPECT_EQ(Bytes(r.image->pixels24, r.image->pixels24 + picture.width * picture.height * 3),
                  expected_rgb(picture))
            << c.name;
    }
}

TEST(Pcx, EncodingZeroReadsNoPixelData) {
    for (const int planes : {1, 3}) {
        // The samples are random, so a plane full of zeros cannot have come from them.
        PcxPicture picture{4, 3, planes, random_samples(static_cast<std::size_t>(12 * planes), 3)};
        picture.encoding = 0;
        // With one plane, the trailer decides the kind of picture: with it the result has indices
        // and a palette, without it a grey 24-bit plane. The choice of plane below relies on this.
        if (planes == 1) picture.palette = file_palette();
        const PcxResult r = read_pcx(pcx_file(picture));
        ASSERT_NE(r.image, nullptr) << planes;
        EXPECT_EQ(r.out.substr(0, 10), "encode: 0\n");
        EXPECT_EQ(r.image->width, 4);
        EXPECT_EQ(r.image->height, 3);
        const uint8_t *plane = planes == 1 ? r.image->indices : r.image->pixels24;
        EXPECT_EQ(Bytes(plane, plane + 12 * (planes == 1 ? 1 : 3)), Bytes(12 * (planes == 1 ? 1 : 3), 0)) << planes;
    }
}

// The samples are one stream: a run goes on across the end of a plane's line
// (writers merge runs there) and, from writers that do not break runs at the
// end of a row, across rows; a run of 0 stores nothing.
TEST(Pcx, RunsGoOnAcrossPlanesAndRows) {
    // One plane, width 3 in lines of 4 samples: the run of 5 fills the first
    // line and the first sample of the second.
    ByteWriter w;
    // The bounds are inclusive: 0 to 2 and 0 to 1 make 3 x 2 pixels, and each line stores a fourth
    // sample as padding.
    w.raw(pcx_header(1, 1, 0, 0, 2, 1, 4));
    // Unpacks to 7 7 7 7 for the first line and 7 1 2 2 for the second; dropping the fourth sample
    // of each leaves 7 7 7 and 7 1 2.
    w.raw({0xC5, 7, 0xC0, 9, 1, 0xC2, 2});
    // The 12 has to stand directly before the 768 palette bytes, 769 from the end. The zeros come
    // after all eight samples, so they are never needed as pixels.
    w.zeros(10).u8(12).raw(file_palette());
    const PcxResult r = read_pcx(w.bytes);
    ASSERT_NE(r.image, nullptr);
    EXPECT_EQ(Bytes(r.image->indices, r.image->indices + 6), (Bytes{7, 7, 7, 7, 1, 2}));

    // Three planes, width 2 in lines of 2 samples: the run of 3 ends red and
    // fills green; the last run fills blue.
    ByteWriter rgb;
    rgb.raw(pcx_header(1, 3, 0, 0, 1, 0, 2));
    // Red becomes 10 20, green 20 20 and blue 30 30. The last run holds one sample more than the
    // picture needs, and the extra one must be dropped.
    rgb.raw({10, 0xC3, 20, 0xC3, 30});
    const PcxResult c = read_pcx(rgb.bytes);
    ASSERT_NE(c.image, nullptr);
    EXPECT_EQ(Bytes(c.image->pixels24, c.image->pixels24 + 6), (Bytes{10, 20, 30, 20, 20, 30}));
}

TEST(Pcx, UnsupportedPlaneCountIsReportedToTheCaller) {
    // One to four planes are readable, so these are the nearest counts outside that range and the
    // largest a byte can hold.
    for (const int planes : {0, 5, 255}) {
        const PcxResult r = read_pcx(pcx_header(1, planes, 0, 0, 1, 1, 2));
        EXPECT_EQ(r.image, nullptr);
        EXPECT_TRUE(r.unsupported);
        EXPECT_EQ(r.out, header_trace(1, planes, 2) + "unsupported mode!\n");
    }
    TempDir dir;
    write_file(dir.file("five.pcx"), pcx_header(1, 5, 0, 0, 1, 1, 2));
    const std::string out = capture_stdout([&] { EXPECT_EQ(pcx_load(dir.file("five.pcx").c_str()), nullptr); });
    EXPECT_EQ(out, header_trace(1, 5, 2) + "unsupported mode!\n");
    EXPECT_EQ(pcx_error, PCX_ERR_PLANES);
    EXPECT_STREQ(pcx_error_text(), "[PCX] Unsupported number of planes");
}

TEST(Pcx, LoadsFromAPath) {
    TempDir dir;
    PcxPicture picture{2, 2, 3, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}};
    write_file(dir.file("p.pcx"), pcx_file(picture));
    KimImage *image = nullptr, *missing = nullptr;
    // Both loads run inside one capture and are checked after it, where a failed assertion can end
    // the test itself and not just the lambda.
    capture_stdout([&] {
        image = pcx_load(dir.file("p.pcx").c_str());
        missing = pcx_load(dir.file("missing.pcx").c_str());
    });
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(Bytes(image->pixels24, image->pixels24 + 12), expected_rgb(picture));
    kim_free(image);
    EXPECT_EQ(missing, nullptr);
}

TEST(Pcx, RefusedFiles) {
    struct Case {
        const char *name;
        Bytes file;
        // Separates two stages: a wrong maker, version or header length is refused silently, while
        // bad dimensions are found only after the trace.
        bool traced;  // the header trace is printed before the refusal
    };
    Bytes wrong_version = pcx_header(1, 1, 0, 0, 1, 1, 2);
    wrong_version[1] = 3;
    Bytes wrong_maker = pcx_header(1, 1, 0, 0, 1, 1, 2);
    wrong_maker[0] = 11;
    Bytes short_header = pcx_header(1, 1, 0, 0, 1, 1, 2);
    short_header.resize(127);
    Bytes huge = pcx_header(1, 3, 0, 0, 65534, 65534, 65535);
    // Every byte is a run byte for 63 samples, the most that this much data could claim to hold,
    // and still far short of 65535 x 65535 in three planes.
    huge.insert(huge.end(), 4000, 0xFF);
    Bytes huge_raw = pcx_header(0, 1, 0, 0, 39999, 39999, 40000);
    // Puts a 12 at 769 bytes from the end, so the file looks as if it had a palette and is refused
    // for its size alone.
    huge_raw.insert(huge_raw.end(), 769, 12);
    const std::vector<Case> cases = {
        {"version 3", wrong_version, false},
        {"manufacturer 11", wrong_maker, false},
        {"header shorter than 128 bytes", short_header, false},
        {"xmax below xmin", pcx_header(1, 1, 5, 0, 4, 3, 2), true},
        {"ymax below ymin", pcx_header(1, 1, 0, 9, 3, 0, 4), true},
        {"bytes per line below the width", pcx_header(1, 1, 0, 0, 15, 3, 2), true},
        {"more samples than the data could hold", huge, true},
        {"unencoded picture larger than its file", huge_raw, true},
    };
    const int32_t bytes = memory_bytes(), blocks = memory_blocks();
    for (const Case &c : cases) {
        const PcxResult r = read_pcx(c.file);
        EXPECT_EQ(r.image, nullptr) << c.name;
        EXPECT_FALSE(r.unsupported) << c.name;
        EXPECT_EQ(r.out.empty(), !c.traced) << c.name;
        // "Done!" is printed for pictures that were read, so a refusal must not show it.
        EXPECT_EQ(r.out.find("Done!"), std::string::npos) << c.name;
    }
    EXPECT_EQ(memory_bytes(), bytes);
    EXPECT_EQ(memory_blocks(), blocks);
}

TEST(Pcx, DamagedFilesEndCleanly) {
    PcxPicture paletted{9, 5, 1, random_samples(45, 4)};
    paletted.palette = file_palette();
    PcxPicture rgb{7, 6, 3, random_samples(126, 5)};
    // Both layouts are damaged, since the paletted file has a trailer to lose and the three-plane
    // file has none.
    for (const Bytes &file : {pcx_file(paletted), pcx_file(rgb)}) read_damaged(read_quietly, file, 6);
}

// Requiring at least one file keeps the test from passing on an empty folder.
TEST(Pcx, RegressionFilesEndCleanly) { EXPECT_GT(replay_pictures(read_quietly, "regress/pcx"), 0); }
