// The error convention that every format module shares.
//
// A module keeps one process-wide code (0 none, 1 a file cannot be opened,
// 2 an allocation failed, codes of its own, then a free-text code whose message
// lies in the module's 256-character buffer, and, for modules that read other
// modules' files, a nested code). Its error text function answers with the
// module's tag in front: "[KOB] Unable to open file", "[KOB] <message>",
// "[KSN] - <nested text>.". A module supplies only its tag and its table.
#pragma once

#include <cstddef>
#include <cstdint>

// The two codes every module shares; a module's own codes start at 3.
inline constexpr int32_t MODULE_ERR_OPEN = 1;    // a file cannot be opened (the system's reason is kept)
inline constexpr int32_t MODULE_ERR_MEMORY = 2;  // an allocation failed

struct ModuleError {
    const char *tag = nullptr;               // "[KOB]"
    int32_t *code = nullptr;                 // the module's process-wide code (kob_error, ...)
    int32_t text_code = 0;                   // code whose message lies in `message`
    int32_t nested_code = 0;                 // code whose text is nested(); 0 when the module has none
    const char *(*nested)() = nullptr;       // the nested module's error text function
    const char *const *own_texts = nullptr;  // texts of the codes 3 .. text_code - 1, tag and blank included
    char message[256] = {};                  // the free-text message, kept unchanged until the next failure
    char result[256] = {};                   // what module_error_text returns for formatted texts
    int system_error = 0;                    // errno when the code was set to 1 (a file cannot be opened), else 0
};

// Sets the code; returns 0 so a failing function can `return module_fail(...)`.
// With code 1 (a file cannot be opened) the system's reason (errno) is kept
// for module_error_reason; set errno before failing where no call did.
int module_fail(ModuleError &m, int32_t code);
// The same for functions that return a pointer: `return module_fail_null(...)`.
std::nullptr_t module_fail_null(ModuleError &m, int32_t code);
// Formats the free-text message (truncated to 255 characters) and sets the free-text code.
int module_fail_text(ModuleError &m, const char *format, ...) __attribute__((format(printf, 2, 3)));
std::nullptr_t module_fail_text_null(ModuleError &m, const char *format, ...) __attribute__((format(printf, 2, 3)));
// The text for the module's current code.
const char *module_error_text(ModuleError &m);
// The system's reason for the last open failure ("No such file or directory"),
// or null when the current code is not 1 or no reason was kept. The module's
// own texts stay as they are; programs add the reason where they explain.
const char *module_error_reason(const ModuleError &m);
