/*
 * Records a module's latest failure and turns it into text on request. The fail functions write
 * through m.code, which must already point at the module's code, and keep errno or a formatted
 * message beside it. The text functions read that state later, so a newer failure replaces what
 * they report.
 */
#include "core/module_error.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

// Formats into a module's 256-character buffer; a longer text is cut.
void format_result(char (&result)[256], const char *format, ...) __attribute__((format(printf, 2, 3)));
void format_result(char (&result)[256], const char *format, ...) {
    va_list args;
    va_start(args, format);
    std::vsnprintf(result, sizeof result, format, args);
    va_end(args);
}

}  // namespace

int module_fail(ModuleError &m, int32_t code) {
    *m.code = code;
    // errno is taken before another library call can change it; other codes store 0, so no old
    // reason lingers.
    m.system_error = code == MODULE_ERR_OPEN ? errno : 0;
    return 0;
}

std::nullptr_t module_fail_null(ModuleError &m, int32_t code) {
    module_fail(m, code);
    return nullptr;
}

namespace {

void fail_text(ModuleError &m, const char *format, va_list args) {
    std::vsnprintf(m.message, sizeof m.message, format, args);
    *m.code = m.text_code;
    m.system_error = 0;
}

}  // namespace

int module_fail_text(ModuleError &m, const char *format, ...) {
    va_list args;
    va_start(args, format);
    fail_text(m, format, args);
    va_end(args);
    return 0;
}

std::nullptr_t module_fail_text_null(ModuleError &m, const char *format, ...) {
    va_list args;
    va_start(args, format);
    fail_text(m, format, args);
    va_end(args);
    return nullptr;
}

const char *module_error_reason(const ModuleError &m) {
    if (*m.code != MODULE_ERR_OPEN || m.system_error == 0) return nullptr;
    return std::strerror(m.system_error);
}

const char *module_error_text(ModuleError &m) {
    const int32_t code = *m.code;
    const char *word = nullptr;
    switch (code) {
        case 0: word = "No error"; break;
        case MODULE_ERR_OPEN: word = "Unable to open file"; break;
        case MODULE_ERR_MEMORY: word = "Unable to allocate memory"; break;
        default: break;
    }
    if (word != nullptr) {
        format_result(m.result, "%s %s", m.tag, word);
    } else if (code == m.text_code) {
        // The tag is added in a separate buffer, which leaves m.message intact for repeated calls.
        format_result(m.result, "%s %s", m.tag, m.message);
    } else if (m.nested_code != 0 && code == m.nested_code && m.nested != nullptr) {
        // nested() is called here, not when the failure was recorded.
        format_result(m.result, "%s - %s.", m.tag, m.nested());
    } else if (code > 2 && code < m.text_code && m.own_texts != nullptr) {
        // Code 3 is entry 0: with a text_code of 6, codes 3 to 5 read entries 0 to 2, and m.result
        // stays untouched.
        return m.own_texts[code - 3];
    } else {
        format_result(m.result, "%s Unknown error!", m.tag);
    }
    return m.result;
}
