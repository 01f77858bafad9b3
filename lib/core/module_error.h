// The error convention that every format module shares.
//
// A module keeps one process-wide code (0 none, 1 a file cannot be opened,
// 2 an allocation failed, codes of its own, then a free-text code whose message
// lies in the module's 256-character buffer, and, for modules that read other
// modules' files, a nested code). Its error text function answers with the
// module's tag in front: "[KOB] Unable to open file", "[KOB] <message>",
// "[KSN] - <nested text>.". A module supplies only its tag and its table.
#pragma once

#include <cstdint>

struct ModuleError {
    const char *tag;                  // "[KOB]"
    int32_t *code;                    // the module's process-wide code (kob_error, ...)
    int32_t text_code;                // code whose message lies in `message`
    int32_t nested_code;              // code whose text is nested(); 0 when the module has none
    const char *(*nested)();          // the nested module's error text function
    const char *const *own_texts;     // texts of the codes 3 .. text_code - 1, tag and blank included
    char message[256];                // the free-text message, kept unchanged until the next failure
    char result[256];                 // what module_error_text returns for formatted texts
};

// Sets the code; returns 0 so a failing function can `return module_fail(...)`.
int module_fail(ModuleError &m, int32_t code);
// Formats the free-text message (truncated to 255 characters) and sets the free-text code.
int module_fail_text(ModuleError &m, const char *format, ...) __attribute__((format(printf, 2, 3)));
// The text for the module's current code.
const char *module_error_text(ModuleError &m);
