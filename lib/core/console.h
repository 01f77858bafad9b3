// The console layer: what the programs write reaches a terminal as text it
// shows, and never as commands it obeys.
//
// The programs' texts were made for a console showing code page 437, where the
// byte 254 is the small filled square that banners and progress lines use as
// a bullet. Texts also carry what files hold (names, words a parser found),
// which may be any bytes, escape sequences that drive a terminal included.
// console_start puts a translating stream in the place of standard output and
// of standard error, each only when it is a terminal: control characters other
// than newline, tab, carriage return and backspace (dumps use backspace) are
// written as a backslash and three octal digits ("\033"); on a terminal whose
// character set is UTF-8, bytes 128 to 255 are written as the UTF-8 form of
// their code page 437 character (254 becomes U+25A0), elsewhere the bytes 128
// to 159 (controls in the ISO 8859 sets) are escaped too. Files and pipes get
// the exact bytes.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

// Installs the translating streams on whichever of standard output and
// standard error is a terminal. Call it first thing in main, before anything
// is written. Returns 1 when a stream was installed, 0 when both were left as
// they are.
int console_start();

// True for the control characters a terminal is shown escaped: bytes below 32
// other than newline, tab, carriage return and backspace, and 127.
bool console_is_hidden_control(uint8_t byte);

// The UTF-8 form of one byte as code page 437 shows it, written to `out`
// (at least 3 bytes); returns its length (1 for bytes below 128).
std::size_t console_cp437_utf8(uint8_t byte, char *out);

// A program's own diagnostic: "program: message\n" on standard error, after
// standard output is flushed so both keep their order on one terminal.
void console_error(const char *program, const char *format, ...) __attribute__((format(printf, 2, 3)));
void console_verror(const char *program, const char *format, va_list args);
