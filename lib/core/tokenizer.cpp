// Words and single-character punctuation over a NUL-terminated text.
//
// A token is one of the ten punctuation characters "[](){}<>=\"" or a maximal
// run of characters that are neither white space (bytes 9 to 13 and 32; bytes
// of 128 and above never are), punctuation nor NUL. There are no quoted
// strings: the double quote is a token of its own. Tokens are copied into the
// caller's TOKEN_BUFFER_SIZE buffer; a longer run is cut to 255 characters and
// the rest of the run is skipped, so the next token starts after it.
#include "core/tokenizer.h"

#include <climits>
#include <cstddef>
#include <cstdio>
#include <cstring>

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
    const char *p = tok->cursor;
    while (is_space(*p)) ++p;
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

}  // namespace

Tokenizer *tok_create(const char *text) {
    auto *tok = static_cast<Tokenizer *>(memory_alloc_fatal(sizeof(Tokenizer)));
    tok->cursor = text;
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
    char *result = tok_next(tok, buffer);
    if (result == nullptr) fatal_stop("Parse error: Unexpected end of file.\n");
    return result;
}

char *tok_peek_required(Tokenizer *tok, char *buffer) {
    char *result = tok_peek(tok, buffer);
    if (result == nullptr) fatal_stop("Parse error: Unexpected end of file.\n");
    return result;
}

int tok_path(Tokenizer *tok, char *buffer) {
    const std::size_t length = next_token(tok, buffer);
    if (length == 0) fatal_stop("Parse error: Unexpected end of file.\n");
    return length < static_cast<std::size_t>(TOKEN_BUFFER_SIZE) ? 1 : 0;
}

// Signs are allowed anywhere in the token ("5-3" reads as 5, "-" as 0).
int32_t tok_int(Tokenizer *tok) {
    char token[TOKEN_BUFFER_SIZE];
    tok_next_required(tok, token);
    for (const char *p = token; *p != '\0'; ++p) {
        if (!is_digit(*p) && *p != '-' && *p != '+') fatal_stop("Parse error: Malformed integer.\n");
    }
    return decimal_value(token);
}

// A decimal comma is accepted; characters after a valid number are ignored.
float tok_float(Tokenizer *tok) {
    char token[TOKEN_BUFFER_SIZE];
    tok_next_required(tok, token);
    for (char *p = token; *p != '\0'; ++p) {
        if (*p == ',') *p = '.';
    }
    float value = 0.0f;
    if (std::sscanf(token, "%f", &value) != 1) fatal_stop("Parse error: Malformed float.\n");
    return value;
}

int tok_expect(Tokenizer *tok, const char *word) {
    char token[TOKEN_BUFFER_SIZE];
    tok_next(tok, token);
    if (!text_equal_nocase(token, word)) {
        char message[2 * TOKEN_BUFFER_SIZE + 64];
        std::snprintf(message, sizeof message, "Parse error: Expected '%s', but found '%s'.\n", word, token);
        fatal_stop(message);
    }
    return 0;
}

// The list is split like any text, so a later duplicate would win.
int keyword_index(const char *word, const char *list) {
    if (word == nullptr) return 0;
    Tokenizer tok{list};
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
