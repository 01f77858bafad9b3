// The allocator keeps no header in front of a block: the size that the caller
// asked for is remembered in a side table, so memory_free can lower the byte
// counter by exactly that amount.
#include "core/memory.h"

#include <climits>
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

std::unordered_map<void *, std::size_t> &block_sizes() {
    static auto *sizes = new std::unordered_map<void *, std::size_t>();  // lives for the process
    return *sizes;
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
    void *block = std::calloc(size == 0 ? 1 : size, 1);
    if (block == nullptr) return nullptr;
    block_sizes()[block] = size;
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
    if (it != sizes.end()) {
        Counters &c = counters();
        c.blocks -= 1;
        c.bytes -= static_cast<int64_t>(it->second);
        sizes.erase(it);
    }
    std::free(block);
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
