// The allocator keeps no header in front of a block: the size that the caller
// asked for is remembered in a side table, so memory_free can lower the byte
// counter by exactly that amount.
//
// A large block (a converted mesh's surfaces, a whole input file) is mapped on
// its own in 2 MiB-aligned huge pages where the system offers them: its first
// touch then costs one page fault per 2 MiB instead of one per 4 KiB, which on
// a virtual machine is most of the time spent filling such a block. Its pages
// are still zero and untouched until written. Under AddressSanitizer every
// block comes from calloc, which keeps the guard zones around it.
#include "core/memory.h"

#include <sys/mman.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <unordered_map>

namespace {

struct Counters {
    int64_t bytes = 0;
    int64_t peak_bytes = 0;
    int64_t blocks = 0;
    int64_t peak_blocks = 0;
    std::size_t block_limit = 0;
};

Counters &counters() {
    static Counters c;
    return c;
}

struct Block {
    std::size_t size;    // as asked for
    std::size_t mapped;  // 0: from calloc; else the length of its own mapping
};

std::unordered_map<void *, Block> &block_sizes() {
    static auto *sizes = new std::unordered_map<void *, Block>();  // lives for the process
    return *sizes;
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool HUGE_BLOCKS = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(memory_sanitizer)
constexpr bool HUGE_BLOCKS = false;
#else
constexpr bool HUGE_BLOCKS = true;
#endif
#else
constexpr bool HUGE_BLOCKS = true;
#endif
constexpr std::size_t HUGE_PAGE = std::size_t{2} << 20;
constexpr std::size_t HUGE_BLOCK_MIN = 2 * HUGE_PAGE;

std::size_t huge_length(std::size_t size) { return (size + HUGE_PAGE - 1) / HUGE_PAGE * HUGE_PAGE; }

// `length` bytes of address space aligned to a huge page, with `protection`;
// null when the system refuses them.
void *map_aligned(std::size_t length, int protection) {
    // Address space only reserved (PROT_NONE) commits no memory.
    const int flags = MAP_PRIVATE | MAP_ANONYMOUS | (protection == PROT_NONE ? MAP_NORESERVE : 0);
    void *p = mmap(nullptr, length + HUGE_PAGE, protection, flags, -1, 0);
    if (p == MAP_FAILED) return nullptr;
    const auto start = reinterpret_cast<uintptr_t>(p);
    const uintptr_t aligned = (start + HUGE_PAGE - 1) / HUGE_PAGE * HUGE_PAGE;
    // Return the slack in front of and behind the aligned range.
    if (aligned != start) munmap(p, aligned - start);
    if (const std::size_t tail = start + length + HUGE_PAGE - (aligned + length); tail != 0)
        munmap(reinterpret_cast<void *>(aligned + length), tail);
    return reinterpret_cast<void *>(aligned);
}

// A zeroed block of at least `size` bytes in huge pages where the system has
// them; its mapping's length in *length.
void *map_huge(std::size_t size, std::size_t *length) {
    const std::size_t whole = huge_length(size);
    void *block = map_aligned(whole, PROT_READ | PROT_WRITE);
    if (block == nullptr) return nullptr;
    (void)madvise(block, whole, MADV_HUGEPAGE);  // a hint; without it the block is ordinary pages
    *length = whole;
    return block;
}

// Moves a huge-page block's pages, without copying them, into a mapping of at
// least `size` bytes whose new part is zero.
void *remap_huge(void *block, std::size_t old_length, std::size_t size, std::size_t *length) {
    const std::size_t whole = huge_length(size);
    void *target = map_aligned(whole, PROT_NONE);
    if (target == nullptr) return nullptr;
    void *moved = mremap(block, old_length, whole, MREMAP_MAYMOVE | MREMAP_FIXED, target);
    if (moved == MAP_FAILED) {
        munmap(target, whole);
        return nullptr;
    }
    (void)madvise(moved, whole, MADV_HUGEPAGE);
    *length = whole;
    return moved;
}

FatalHandler fatal_handler = nullptr;

int32_t clamp32(int64_t v) { return v > INT32_MAX ? INT32_MAX : static_cast<int32_t>(v); }

}  // namespace

void *memory_alloc(std::size_t size) {
    Counters &c = counters();
    if (size > static_cast<std::size_t>(INT32_MAX)) return nullptr;  // the counters are 32-bit
    if (c.block_limit != 0 && size > c.block_limit) return nullptr;
    // calloc hands out fresh pages already zeroed, so large blocks that are
    // never written (renderer work arrays) are never touched.
    std::size_t mapped = 0;
    void *block = HUGE_BLOCKS && size >= HUGE_BLOCK_MIN ? map_huge(size, &mapped) : nullptr;
    if (block == nullptr) block = std::calloc(size == 0 ? 1 : size, 1);
    if (block == nullptr) return nullptr;
    block_sizes()[block] = Block{size, mapped};
    c.bytes += static_cast<int64_t>(size);
    if (c.peak_bytes < c.bytes) c.peak_bytes = c.bytes;
    c.blocks += 1;
    if (c.peak_blocks < c.blocks) c.peak_blocks = c.blocks;
    return block;
}

void *memory_alloc_fatal(std::size_t size) {
    void *block = memory_alloc(size);
    if (block == nullptr) fatal_stop("[!] Fatal memory allocation failure!\n");
    return block;
}

void memory_free(void *block) {
    if (block == nullptr) return;
    auto &sizes = block_sizes();
    auto it = sizes.find(block);
    std::size_t mapped = 0;
    if (it != sizes.end()) {
        Counters &c = counters();
        c.blocks -= 1;
        c.bytes -= static_cast<int64_t>(it->second.size);
        mapped = it->second.mapped;
        sizes.erase(it);
    }
    if (mapped != 0)
        munmap(block, mapped);
    else
        std::free(block);
}

void *memory_resize(void *block, std::size_t size) {
    if (block == nullptr) return memory_alloc(size);
    auto &sizes = block_sizes();
    const auto it = sizes.find(block);
    Counters &c = counters();
    if (it == sizes.end() || size > static_cast<std::size_t>(INT32_MAX) ||
        (c.block_limit != 0 && size > c.block_limit))
        return nullptr;
    const Block old = it->second;
    auto *bytes = static_cast<unsigned char *>(block);
    // Bytes past the old size may hold what a shrunk block once held.
    auto zero_tail = [&](unsigned char *at, std::size_t limit) {
        if (size > old.size) std::memset(at + old.size, 0, std::min(size, limit) - old.size);
    };
    void *moved = nullptr;
    std::size_t mapped = 0;
    if (old.mapped != 0 && size <= old.mapped) {
        zero_tail(bytes, old.mapped);
        moved = block;
        mapped = old.mapped;
    } else if (old.mapped != 0) {
        zero_tail(bytes, old.mapped);
        moved = remap_huge(block, old.mapped, size, &mapped);
    } else if (HUGE_BLOCKS && size >= HUGE_BLOCK_MIN) {
        moved = map_huge(size, &mapped);
        if (moved != nullptr) {
            std::memcpy(moved, block, old.size);
            std::free(block);
        }
    } else {
        moved = std::realloc(block, size == 0 ? 1 : size);
        if (moved != nullptr) zero_tail(static_cast<unsigned char *>(moved), size);
    }
    if (moved == nullptr) return nullptr;
    if (moved != block) sizes.erase(block);
    sizes[moved] = Block{size, mapped};
    c.bytes += static_cast<int64_t>(size) - static_cast<int64_t>(old.size);
    if (c.peak_bytes < c.bytes) c.peak_bytes = c.bytes;
    return moved;
}

int32_t memory_bytes() { return clamp32(counters().bytes); }
int32_t memory_peak_bytes() { return clamp32(counters().peak_bytes); }
int32_t memory_blocks() { return clamp32(counters().blocks); }
int32_t memory_peak_blocks() { return clamp32(counters().peak_blocks); }

void memory_set_block_limit(std::size_t max_block) { counters().block_limit = max_block; }

void fatal_set_handler(FatalHandler handler) { fatal_handler = handler; }

void fatal_stop(const char *message) {
    if (fatal_handler != nullptr) fatal_handler(message);
    std::fputs(message, stderr);
    std::fflush(stdout);
    std::exit(-1);
}
