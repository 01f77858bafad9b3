#include "core/console.h"

#include <langinfo.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/file_io.h"

namespace {

// Code page 437's characters for the bytes 128 to 255, as Unicode code points.
constexpr uint16_t CP437_HIGH[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 80
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,  // 88
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 90
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,  // 98
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // A0
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  // A8
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // B0
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,  // B8
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // C0
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,  // C8
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // D0
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,  // D8
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // E0
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,  // E8
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // F0
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,  // F8
};

// What a terminal stream needs: its descriptor, and whether the terminal shows
// UTF-8 (bytes 128 to 255 then go out as code page 437 characters).
struct TerminalStream {
    int fd;
    bool utf8;
};

// The terminal form of one byte: control characters as escapes, the high half
// as code page 437 on a UTF-8 terminal; returns its length (at most 4).
std::size_t terminal_form(uint8_t byte, bool utf8, char *out) {
    if (console_is_hidden_control(byte) || (!utf8 && byte >= 0x80 && byte < 0xA0)) {
        std::snprintf(out, 5, "\\%03o", byte);
        return 4;
    }
    if (utf8) return console_cp437_utf8(byte, out);
    out[0] = static_cast<char>(byte);
    return 1;
}

// The terminal stream's write: converts a block and hands it to the
// terminal's descriptor in pieces of a bounded buffer.
ssize_t terminal_write(void *cookie, const char *bytes, std::size_t length) {
    const auto *terminal = static_cast<const TerminalStream *>(cookie);
    char out[4096];
    std::size_t used = 0;
    for (std::size_t i = 0; i < length; ++i) {
        if (sizeof out - used < 5) {
            if (!file_write_all(terminal->fd, out, used)) return -1;
            used = 0;
        }
        used += terminal_form(static_cast<uint8_t>(bytes[i]), terminal->utf8, out + used);
    }
    if (!file_write_all(terminal->fd, out, used)) return -1;
    return static_cast<ssize_t>(length);
}

// Whether the user's locale (LC_ALL, LC_CTYPE, LANG) names UTF-8. The
// program's own locale is put back afterwards, so nothing else it does (number
// formats, character classes) changes.
bool locale_is_utf8() {
    const char *current = std::setlocale(LC_CTYPE, nullptr);
    const std::string saved = current != nullptr ? current : "C";
    bool utf8 = false;
    if (std::setlocale(LC_CTYPE, "") != nullptr) utf8 = std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
    std::setlocale(LC_CTYPE, saved.c_str());
    return utf8;
}

TerminalStream terminal_out{STDOUT_FILENO, false};
TerminalStream terminal_err{STDERR_FILENO, false};

// A stream in the place of `stream` that writes through `terminal`; the
// buffering mode is the one a terminal's stream has (line for standard output,
// none for standard error).
std::FILE *terminal_stream(TerminalStream *terminal, int mode) {
    std::FILE *f = fopencookie(terminal, "w", cookie_io_functions_t{nullptr, terminal_write, nullptr, nullptr});
    if (f != nullptr) setvbuf(f, nullptr, mode, mode == _IONBF ? 0 : BUFSIZ);
    return f;
}

}  // namespace

std::size_t console_cp437_utf8(uint8_t byte, char *out) {
    if (byte < 128) {
        out[0] = static_cast<char>(byte);
        return 1;
    }
    const uint16_t c = CP437_HIGH[byte - 128];
    if (c < 0x800) {
        out[0] = static_cast<char>(0xC0 | c >> 6);
        out[1] = static_cast<char>(0x80 | (c & 0x3F));
        return 2;
    }
    out[0] = static_cast<char>(0xE0 | c >> 12);
    out[1] = static_cast<char>(0x80 | (c >> 6 & 0x3F));
    out[2] = static_cast<char>(0x80 | (c & 0x3F));
    return 3;
}

bool console_is_hidden_control(uint8_t byte) {
    if (byte == '\n' || byte == '\t' || byte == '\r' || byte == '\b') return false;
    return byte < 0x20 || byte == 0x7F;
}

int console_start() {
    const bool out = isatty(STDOUT_FILENO) != 0, err = isatty(STDERR_FILENO) != 0;
    if (!out && !err) return 0;
    const bool utf8 = locale_is_utf8();
    terminal_out.utf8 = terminal_err.utf8 = utf8;
    int installed = 0;
    if (out) {
        if (std::FILE *f = terminal_stream(&terminal_out, _IOLBF); f != nullptr) {
            std::fflush(stdout);
            stdout = f;
            installed = 1;
        }
    }
    if (err) {
        if (std::FILE *f = terminal_stream(&terminal_err, _IONBF); f != nullptr) {
            std::fflush(stderr);
            stderr = f;
            installed = 1;
        }
    }
    return installed;
}

void console_verror(const char *program, const char *format, va_list args) {
    std::fflush(stdout);  // keeps the order of both streams when they share a terminal
    std::fputs(program, stderr);
    std::fputs(": ", stderr);
    std::vfprintf(stderr, format, args);
    std::fputc('\n', stderr);
}

void console_error(const char *program, const char *format, ...) {
    va_list args;
    va_start(args, format);
    console_verror(program, format, args);
    va_end(args);
}
