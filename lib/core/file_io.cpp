#include "core/file_io.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <bit>
#include <cerrno>
#include <climits>
#include <cstring>

#include "core/memory.h"

uint16_t *swap_bytes16(void *p) {
    auto *b = static_cast<uint8_t *>(p);
    const uint8_t t = b[0];
    b[0] = b[1];
    b[1] = t;
    return static_cast<uint16_t *>(p);
}

uint32_t *swap_bytes32(void *p) {
    auto *b = static_cast<uint8_t *>(p);
    uint8_t t = b[0];
    b[0] = b[3];
    b[3] = t;
    t = b[1];
    b[1] = b[2];
    b[2] = t;
    return static_cast<uint32_t *>(p);
}

namespace {

constexpr uint32_t COPY_BLOCK = 16384;

template <class T>
T read_value(std::FILE *f) {
    T v{};
    if (std::fread(&v, sizeof v, 1, f) != 1) return T{};
    return v;
}

template <class T>
int write_value(std::FILE *f, T v) {
    return static_cast<int>(std::fwrite(&v, sizeof v, 1, f));
}

}  // namespace

uint8_t file_read_u8(std::FILE *f) { return read_value<uint8_t>(f); }
uint16_t file_read_u16le(std::FILE *f) { return read_value<uint16_t>(f); }
uint32_t file_read_u32le(std::FILE *f) { return read_value<uint32_t>(f); }
float file_read_f32le(std::FILE *f) { return std::bit_cast<float>(read_value<uint32_t>(f)); }

uint16_t file_read_u16be(std::FILE *f) {
    uint16_t v = read_value<uint16_t>(f);
    return *swap_bytes16(&v);
}

uint32_t file_read_u32be(std::FILE *f) {
    uint32_t v = read_value<uint32_t>(f);
    return *swap_bytes32(&v);
}

float file_read_f32be(std::FILE *f) { return std::bit_cast<float>(file_read_u32be(f)); }

namespace {

// Live mappings of file_map, for the bus-error guard. The signal handler reads
// the slots, hence the atomics; everything else happens on the caller's thread.
struct Mapping {
    std::atomic<uintptr_t> begin{0};
    std::atomic<uintptr_t> end{0};  // rounded up to whole pages
};
constexpr int MAPPING_SLOTS = 64;
Mapping mappings[MAPPING_SLOTS];
int live_mappings = 0;
uintptr_t page_bytes = 4096;
struct sigaction previous_bus_action;

void on_bus_error(int signal_number, siginfo_t *info, void *context) {
    const auto address = reinterpret_cast<uintptr_t>(info->si_addr);
    for (const Mapping &m : mappings) {
        const uintptr_t begin = m.begin.load(std::memory_order_acquire);
        const uintptr_t end = m.end.load(std::memory_order_acquire);
        if (begin == 0 || address < begin || address >= end) continue;
        // The file lost this page and, being shorter now, every page after it:
        // zero pages take their place and the faulting access is retried.
        const uintptr_t page = address & ~(page_bytes - 1);
        if (mmap(reinterpret_cast<void *>(page), end - page, PROT_READ | PROT_WRITE,
                 MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) != MAP_FAILED)
            return;
        break;
    }
    // Not about a mapping of ours: the disposition in place before the guard decides.
    if (previous_bus_action.sa_flags & SA_SIGINFO) {
        previous_bus_action.sa_sigaction(signal_number, info, context);
        return;
    }
    const bool sent = info->si_code <= 0;  // by kill or raise, not by a fault
    if (previous_bus_action.sa_handler == SIG_IGN && sent) return;
    if (previous_bus_action.sa_handler != SIG_DFL && previous_bus_action.sa_handler != SIG_IGN) {
        previous_bus_action.sa_handler(signal_number);
        return;
    }
    // The default action: a fault repeats on return and ends the program; a
    // sent signal is sent again.
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    sigemptyset(&default_action.sa_mask);
    sigaction(SIGBUS, &default_action, nullptr);
    if (sent) raise(signal_number);
}

// The guard is in place only while a mapping is live, so a program that maps
// nothing keeps its own handling of bus errors untouched.
void guard_start() {
    if (live_mappings++ > 0) return;
    page_bytes = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    struct sigaction action {};
    action.sa_sigaction = on_bus_error;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    sigaction(SIGBUS, &action, &previous_bus_action);
}

void guard_stop() {
    if (--live_mappings > 0) return;
    struct sigaction current {};
    // A handler that someone installed after the guard stays.
    if (sigaction(SIGBUS, nullptr, &current) == 0 && (current.sa_flags & SA_SIGINFO) &&
        current.sa_sigaction == on_bus_error)
        sigaction(SIGBUS, &previous_bus_action, nullptr);
}

bool register_mapping(void *data, std::size_t length) {
    const auto begin = reinterpret_cast<uintptr_t>(data);
    for (Mapping &m : mappings) {
        if (m.begin.load(std::memory_order_relaxed) != 0) continue;
        m.end.store((begin + length + page_bytes - 1) & ~(page_bytes - 1), std::memory_order_relaxed);
        m.begin.store(begin, std::memory_order_release);
        return true;
    }
    return false;
}

void unregister_mapping(void *data) {
    const auto begin = reinterpret_cast<uintptr_t>(data);
    for (Mapping &m : mappings)
        if (m.begin.load(std::memory_order_relaxed) == begin) m.begin.store(0, std::memory_order_release);
}

}  // namespace

int file_write_u8(std::FILE *f, int value) { return write_value(f, static_cast<uint8_t>(value)); }
int file_write_u16le(std::FILE *f, int value) { return write_value(f, static_cast<uint16_t>(value)); }
int file_write_u32le(std::FILE *f, uint32_t value) { return write_value(f, value); }
int file_write_f32le(std::FILE *f, float value) { return write_value(f, std::bit_cast<uint32_t>(value)); }

int file_write_u16be(std::FILE *f, int value) {
    auto v = static_cast<uint16_t>(value);
    return write_value(f, *swap_bytes16(&v));
}

int file_write_u32be(std::FILE *f, uint32_t value) { return write_value(f, *swap_bytes32(&value)); }
int file_write_f32be(std::FILE *f, float value) { return file_write_u32be(f, std::bit_cast<uint32_t>(value)); }

long file_size(std::FILE *f) {
    const long here = std::ftell(f);
    if (here < 0 || std::fseek(f, 0, SEEK_END) != 0) return -1;
    const long size = std::ftell(f);
    std::fseek(f, here, SEEK_SET);
    return size;
}

uint8_t *file_load_plain(const char *path, uint32_t *size, uint32_t extra) {
    FileCloser f(std::fopen(path, "rb"));
    if (f.get() == nullptr) return nullptr;
    const long length = file_size(f.get());
    // The memory counters are 32-bit, so a file of 2 GiB or more cannot be held.
    if (length < 0 || static_cast<uint64_t>(length) + extra > static_cast<uint64_t>(INT32_MAX)) return nullptr;
    const auto n = static_cast<std::size_t>(length);
    MemoryGuard<uint8_t> data(static_cast<uint8_t *>(memory_alloc(n + extra)));
    if (data.get() == nullptr) return nullptr;
    if (std::fread(data.get(), 1, n, f.get()) != n) return nullptr;
    if (size != nullptr) *size = static_cast<uint32_t>(n);
    return data.release();
}

uint8_t *file_map(const char *path, uint32_t *size) {
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat st {};
    void *p = MAP_FAILED;
    std::size_t length = 0;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 && st.st_size <= INT32_MAX) {
        length = static_cast<std::size_t>(st.st_size);
        // Populated read-only, the pages are the cached pages of the file; made
        // writable afterwards, a page is copied only if someone writes to it.
        // (Populating a writable private mapping would copy every page.)
        p = mmap(nullptr, length, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
    }
    close(fd);
    if (p == MAP_FAILED) return nullptr;
    guard_start();
    if (mprotect(p, length, PROT_READ | PROT_WRITE) != 0 || !register_mapping(p, length)) {
        munmap(p, length);
        guard_stop();
        return nullptr;
    }
    if (size != nullptr) *size = static_cast<uint32_t>(length);
    return static_cast<uint8_t *>(p);
}

void file_unmap(uint8_t *data, uint32_t size) {
    if (data == nullptr) return;
    unregister_mapping(data);
    munmap(data, size);
    guard_stop();
}

int file_save(const char *path, const void *data, uint32_t size) {
    FileCloser f(std::fopen(path, "wb"));
    if (f.get() == nullptr) return 0;
    if (size != 0 && std::fwrite(data, 1, size, f.get()) != size) return 0;
    return std::fclose(f.release()) == 0 ? 1 : 0;
}

int file_copy_bytes(std::FILE *destination, std::FILE *source, uint32_t count) {
    if (count == 0) return 1;
    MemoryGuard<uint8_t> buffer(static_cast<uint8_t *>(memory_alloc(COPY_BLOCK)));
    if (buffer.get() == nullptr) return 0;
    while (count > 0) {
        const uint32_t n = count < COPY_BLOCK ? count : COPY_BLOCK;
        if (std::fread(buffer.get(), 1, n, source) != n || std::fwrite(buffer.get(), 1, n, destination) != n)
            return 0;
        count -= n;
    }
    return 1;
}

bool file_write_all(int fd, const void *data, std::size_t size) {
    const auto *bytes = static_cast<const uint8_t *>(data);
    while (size > 0) {
        const ssize_t n = write(fd, bytes, size);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) {
            errno = EIO;
            return false;
        }
        bytes += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}
