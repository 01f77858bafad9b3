// Feeds arbitrary bytes to the archive reader as a file: opening must refuse
// what does not hold together, and reading every entry must stay inside the
// buffers, whatever the directory claims. An archive that opens is then
// changed (its first entry removed, a short one added) and flushed: the result
// must open again with the entry count it was written with. Every run ends
// with the allocator's block counter where it was.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "core/archive.h"
#include "core/memory.h"
#include "fuzz_support.h"

namespace {

const char *scratch_file() {
    static char name[] = "/tmp/fuzz-archive-XXXXXX";
    static const bool made = [] {
        const int fd = mkstemp(name);
        if (fd < 0) std::abort();
        close(fd);
        std::atexit([] { unlink(name); });
        return true;
    }();
    (void)made;
    return name;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) { return fuzz_start(false); }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const char *path = scratch_file();
    std::FILE *f = std::fopen(path, "wb");
    if (f == nullptr) std::abort();
    if (size != 0 && std::fwrite(data, 1, size, f) != size) std::abort();
    std::fclose(f);

    const int32_t blocks = memory_blocks();
    Archive *archive = archive_open(path);
    if (archive == nullptr) {
        fuzz_check_blocks(blocks);
        return 0;
    }
    for (ArchiveEntry *e = archive->entries; e != nullptr; e = e->next) {
        auto *out = static_cast<uint8_t *>(memory_alloc(e->unpacked_size));
        if (out != nullptr) (void)archive_read(e, out, e->unpacked_size);
        memory_free(out);
    }
    if (archive->entries != nullptr) (void)archive_remove(archive->entries);
    const uint8_t added[] = {'f', 'u', 'z', 'z'};
    ArchiveEntry *e = archive_find(archive, "fuzz-added") == nullptr ? archive_add(archive, "fuzz-added") : nullptr;
    if (e != nullptr) (void)archive_write(e, added, sizeof added);
    const uint16_t count = archive->entry_count;
    const bool flushed = archive_flush(archive) == 1 && !(archive->flags & ARCHIVE_PENDING);
    archive_close(archive);
    fuzz_check_blocks(blocks);
    if (!flushed) return 0;
    archive = archive_open(path);
    if (archive == nullptr || archive->entry_count != count) std::abort();
    archive_close(archive);
    fuzz_check_blocks(blocks);
    return 0;
}
