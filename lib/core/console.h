// The console layer: the programs' texts were made for a console showing code
// page 437, where the byte 254 is the small filled square that banners and
// progress lines use as a bullet. On a terminal whose character set is UTF-8
// those bytes are not valid text, so console_start puts a translating stream in
// the place of standard output: bytes 128 to 255 are written as the UTF-8 form
// of their code page 437 character (254 becomes U+25A0), everything else as it
// is. Whenever standard output is not a terminal (a file, a pipe), or the
// terminal's character set is not UTF-8, nothing changes, byte for byte.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

// Installs the translating stream when standard output is a UTF-8 terminal.
// Call it first thing in main, before anything is written. Returns 1 when the
// stream was installed, 0 when standard output was left as it is.
int console_start();

// The UTF-8 form of one byte as code page 437 shows it, written to `out`
// (at least 3 bytes); returns its length (1 for bytes below 128).
std::size_t console_cp437_utf8(uint8_t byte, char *out);

// A program's own diagnostic: "program: message\n" on standard error, after
// standard output is flushed so both keep their order on one terminal.
void console_error(const char *program, const char *format, ...) __attribute__((format(printf, 2, 3)));
void console_verror(const char *program, const char *format, va_list args);
