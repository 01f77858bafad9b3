// Uses an installed libkestrin as an engine programmer's tool would: writes an
// archive, reads its entry back through a path, makes an image. Prints "ok".
#include <kestrin/core/archive.h>
#include <kestrin/core/memory.h>
#include <kestrin/core/mstream.h>
#include <kestrin/image/kim.h>

#include <cstdio>
#include <cstring>

int main() {
    char text[] = "hello from an installed libkestrin";
    Archive *archive = archive_create("consumer.dbf");
    ArchiveEntry *entry = archive != nullptr ? archive_add(archive, "hello.txt") : nullptr;
    if (entry == nullptr || !archive_write(entry, text, sizeof text) || !archive_close(archive)) return 1;
    MemStream *stream = mstream_open("consumer/hello.txt", "rb");
    if (stream == nullptr || stream->size != sizeof text || std::memcmp(stream->data, text, sizeof text) != 0)
        return 2;
    mstream_close(stream);
    const uint8_t rgb[] = {1, 2, 3};
    KimImage *image = kim_create_24(nullptr, rgb, 1, 1);
    if (image == nullptr) return 3;
    kim_free(image);
    if (memory_blocks() != 0) return 4;
    std::remove("consumer.dbf");
    std::puts("ok");
    return 0;
}
