// Uses the installed picture codecs: writes a 2 x 1 PNG file with png_save
// and reads it back with picture_read, which finds its format. Prints "ok".
#include <kestrin/core/memory.h>
#include <kestrin/core/mstream.h>
#include <kestrin/image/picture.h>
#include <kestrin/image/png_picture.h>

#include <cstdio>
#include <cstring>

namespace {

const uint8_t RGB[] = {255, 0, 0, 0, 0, 255};

void fill_row(const void *, int32_t, uint8_t *out) { std::memcpy(out, RGB, sizeof RGB); }

}  // namespace

int main() {
    PngRows rows;
    rows.width = 2;
    rows.height = 1;
    rows.fill_row = fill_row;
    if (!png_save("consumer.png", rows)) return 1;
    MemStream *stream = mstream_open("consumer.png", "rb");
    if (stream == nullptr) return 2;
    PictureRead read;
    KimImage *image = picture_read(stream, &read);
    mstream_close(stream);
    if (image == nullptr || std::strcmp(read.format, "PNG") != 0 || image->width != 2 ||
        std::memcmp(image->pixels24, RGB, sizeof RGB) != 0)
        return 3;
    kim_free(image);
    if (memory_blocks() != 0) return 4;
    std::remove("consumer.png");
    std::puts("ok");
    return 0;
}
