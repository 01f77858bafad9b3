// Words and single-character punctuation over a NUL-terminated text.
//
// A token is one of the ten punctuation characters "[](){}<>=\"" or a maximal
// run of characters that are neither white space (bytes 9 to 13 and 32; bytes
// of 128 and above never are), punctuation nor NUL. There are no quoted
// strings: the double quote is a token of its own. Tokens are copied into the
// caller's TOKEN_BUFFER_SIZE buffer; a longer run is cut to 255 characters and
// the rest of the run is skipped, so the next token starts after it.
//
// Numbers are read without the C library's formatted scan and its locale:
// integers digit by digit, floats with std::from_chars, which is exact (the
// nearest float to the decimal value) and takes the same tokens a "%f" scan
// took once a leading '+' and a "0x" prefix are dealt with here.
#include "core/tokenizer.h"

#include <charconv>
#include <climits>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <limits>
#include <system_error>

#include "core/memory.h"
#include "core/text.h"

namespace {

constexpr bool is_space(char c) {
    const auto u = static_cast<unsigned char>(c);
    return (u >= 9 && u <= 13) || u == 32;
}

constexpr bool is_punctuation(char c) {
    switch (c) {
        case '[': case ']': case '(': case ')': case '{':
        case '}': case '<': case '>': case '=': case '"':
            return true;
        default:
            return false;
    }
}

constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Decimal value of an optional leading sign and the digits up to the first
// non-digit; values beyond 32 bits are held at the nearest limit.
int32_t decimal_value(const char *s) {
    bool negative = false;
    if (*s == '-' || *s == '+') negative = (*s++ == '-');
    int64_t value = 0;
    for (; is_digit(*s); ++s) {
        value = value * 10 + (*s - '0');
        if (value > static_cast<int64_t>(INT32_MAX) + 1) value = static_cast<int64_t>(INT32_MAX) + 1;
    }
    if (negative) value = -value;
    if (value > INT32_MAX) value = INT32_MAX;
    return static_cast<int32_t>(value);
}

// The next token into the buffer, and its length in the text (more than the
// buffer keeps when a long word was cut); 0 at the end of the text.
std::size_t next_token(Tokenizer *tok, char *buffer) {
    if (tok->failure != TOK_OK) {
        buffer[0] = '\0';
        return 0;
    }
    const char *p = tok->cursor;
    while (is_space(*p)) ++p;
    tok->token_start = p;
    if (*p == '\0') {
        tok->cursor = p;
        buffer[0] = '\0';
        return 0;
    }
    if (is_punctuation(*p)) {
        buffer[0] = *p;
        buffer[1] = '\0';
        tok->cursor = p + 1;
        return 1;
    }
    const char *start = p;
    int length = 0;
    for (; *p != '\0' && !is_space(*p) && !is_punctuation(*p); ++p) {
        if (length < TOKEN_BUFFER_SIZE - 1) buffer[length++] = *p;
    }
    buffer[length] = '\0';
    tok->cursor = p;
    return static_cast<std::size_t>(p - start);
}

// Records the first failure of a tokenizer with the line of the token that
// caused it; a later failure leaves it as it is.
void fail(Tokenizer *tok, TokFailure failure, const char *reason) {
    if (tok->failure != TOK_OK) return;
    tok->failure = failure;
    int32_t line = 1;
    if (tok->text != nullptr) {
        for (const char *p = tok->text; p < tok->token_start; ++p) line += *p == '\n';
    }
    tok->failure_line = line;
    std::snprintf(tok->reason, sizeof tok->reason, "%s", reason);
}

void fail_end(Tokenizer *tok) { fail(tok, TOK_END, "Unexpected end of file."); }

constexpr bool is_hex_digit(char c) {
    return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Whether a number that from_chars found outside the float's range lies above
// it rather than below: the place of its first non-zero digit (in digits, from
// the point) plus its exponent, in the base of each.
bool above_float_range(const char *p, bool hex) {
    int64_t place = 0;
    bool nonzero = false, fraction = false;
    for (; (hex ? is_hex_digit(*p) : is_digit(*p)) || *p == '.'; ++p) {
        if (*p == '.') {
            fraction = true;
        } else if (nonzero || *p != '0') {
            nonzero = true;
            if (!fraction) ++place;
        } else if (fraction) {
            --place;
        }
    }
    int64_t exponent = 0;
    if (*p == (hex ? 'p' : 'e') || *p == (hex ? 'P' : 'E')) {
        ++p;
        const bool negative = *p == '-';
        if (*p == '-' || *p == '+') ++p;
        for (; is_digit(*p); ++p) {
            if (exponent < 1000000000) exponent = exponent * 10 + (*p - '0');
        }
        if (negative) exponent = -exponent;
    }
    return (hex ? place * 4 : place) + exponent > 0;
}

// The float at the start of `s` (a decimal comma already made a point), as a
// "%f" scan reads it; false when there is none.
bool float_value(const char *s, float &value) {
    const char *p = s;
    bool negative = false;
    if (*p == '-' || *p == '+') negative = (*p++ == '-');
    if (*p == '-' || *p == '+') return false;  // from_chars would take a second sign
    bool hex = false;
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
        // "0x" must be followed by hexadecimal digits; from_chars takes them without the prefix.
        hex = true;
        p += 2;
        if (*p == '-' || *p == '+') return false;
    }
    const char *end = p + std::strlen(p);
    float v = 0.0f;
    const auto [stop, error] = std::from_chars(p, end, v, hex ? std::chars_format::hex : std::chars_format::general);
    (void)stop;
    if (error == std::errc::invalid_argument) return false;
    if (error == std::errc::result_out_of_range) {
        v = above_float_range(p, hex) ? std::numeric_limits<float>::infinity() : 0.0f;
    }
    value = negative ? -v : v;
    return true;
}

}  // namespace

Tokenizer tok_start(const char *text) {
    Tokenizer tok;  // the reason is left unset but for its end
    tok.cursor = text;
    tok.text = text;
    tok.token_start = text;
    tok.failure = TOK_OK;
    tok.failure_line = 0;
    tok.reason[0] = '\0';
    return tok;
}

Tokenizer *tok_create(const char *text) {
    auto *tok = memory_new<Tokenizer>();
    if (tok != nullptr) *tok = tok_start(text);
    return tok;
}

void tok_free(Tokenizer *tok) { memory_free(tok); }

char *tok_next(Tokenizer *tok, char *buffer) { return next_token(tok, buffer) != 0 ? buffer : nullptr; }

char *tok_peek(Tokenizer *tok, char *buffer) {
    const char *saved = tok->cursor;
    char *result = tok_next(tok, buffer);
    tok->cursor = saved;
    return result;
}

char *tok_next_required(Tokenizer *tok, char *buffer) {
    if (tok_next(tok, buffer) == nullptr) fail_end(tok);
    return buffer;
}

char *tok_peek_required(Tokenizer *tok, char *buffer) {
    if (tok_peek(tok, buffer) == nullptr) fail_end(tok);
    return buffer;
}

int tok_path(Tokenizer *tok, char *buffer) {
    const std::size_t length = next_token(tok, buffer);
    if (length == 0) {
        fail_end(tok);
        return 0;
    }
    return length < static_cast<std::size_t>(TOKEN_BUFFER_SIZE) ? 1 : 0;
}

// Signs are allowed anywhere in the token ("5-3" reads as 5, "-" as 0).
int32_t tok_int(Tokenizer *tok) {
    char token[TOKEN_BUFFER_SIZE];
    tok_next_required(tok, token);
    if (tok_failed(tok)) return 0;
    for (const char *p = token; *p != '\0'; ++p) {
        if (!is_digit(*p) && *p != '-' && *p != '+') {
            fail(tok, TOK_MALFORMED_INTEGER, "Malformed integer.");
            return 0;
        }
    }
    return decimal_value(token);
}

// A decimal comma is accepted; characters after a valid number are ignored.
float tok_float(Tokenizer *tok) {
    char token[TOKEN_BUFFER_SIZE];
    tok_next_required(tok, token);
    if (tok_failed(tok)) return 0.0f;
    for (char *p = token; *p != '\0'; ++p) {
        if (*p == ',') *p = '.';
    }
    float value = 0.0f;
    if (!float_value(token, value)) fail(tok, TOK_MALFORMED_FLOAT, "Malformed float.");
    return value;
}

int tok_expect(Tokenizer *tok, const char *word) {
    char token[TOKEN_BUFFER_SIZE];
    const bool failed_before = tok_failed(tok);
    tok_next(tok, token);
    if (!failed_before && !text_equal_nocase(token, word)) {
        char reason[TOK_REASON_SIZE];
        std::snprintf(reason, sizeof reason, "Expected '%s', but found '%s'.", word, token);
        fail(tok, TOK_UNEXPECTED_WORD, reason);
    }
    return 0;
}

// The list is split like any text, so a later duplicate would win.
int keyword_index(const char *word, const char *list) {
    if (word == nullptr) return 0;
    Tokenizer tok = tok_start(list);  // never fails: tok_next only
    char keyword[TOKEN_BUFFER_SIZE];
    int found = 0;
    for (int position = 1; tok_next(&tok, keyword) != nullptr; ++position) {
        if (text_equal_nocase(keyword, word)) found = position;
    }
    return found;
}

int tok_is_number(const char *token) {
    const char *p = token;
    if (*p == '-' || *p == '+') ++p;
    int digits = 0;
    for (; is_digit(*p); ++p) ++digits;
    if (*p == '.' || *p == ',') {
        for (++p; is_digit(*p); ++p) ++digits;
    }
    if (digits == 0) return 0;
    if (*p == 'e' || *p == 'E') {
        ++p;
        if (*p == '-' || *p == '+') ++p;
        if (!is_digit(*p)) return 0;
        while (is_digit(*p)) ++p;
    }
    return *p == '\0' ? 1 : 0;
}
