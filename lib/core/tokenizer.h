// Words and one-character punctuation over a NUL-terminated text. Malformed
// numbers, a missing expected word and an unexpected end of the text stop the
// program with a "Parse error: ..." message (fatal_stop).
#pragma once

#include <cstdint>

// Callers pass token buffers of TOKEN_BUFFER_SIZE characters. A longer run of
// word characters is cut to 255 and the rest of it skipped.
inline constexpr int TOKEN_BUFFER_SIZE = 256;

struct Tokenizer {
    const char *cursor;
};

[[nodiscard]] Tokenizer *tok_create(const char *text);
void tok_free(Tokenizer *tok);
char *tok_next(Tokenizer *tok, char *buffer);
char *tok_peek(Tokenizer *tok, char *buffer);
char *tok_next_required(Tokenizer *tok, char *buffer);
char *tok_peek_required(Tokenizer *tok, char *buffer);
// As tok_next_required, for a word that names a file: 1 when the whole word is
// in the buffer, 0 when it was longer and was cut, so that the buffer holds the
// name of some other file.
[[nodiscard]] int tok_path(Tokenizer *tok, char *buffer);
int32_t tok_int(Tokenizer *tok);
float tok_float(Tokenizer *tok);
int tok_expect(Tokenizer *tok, const char *word);
int keyword_index(const char *word, const char *list);
// 1 when the whole token is a decimal number: an optional sign, digits with at
// most one decimal point or comma (at least one digit), and an optional
// exponent. Stricter than tok_float, which reads "2.iff" as 2: a token this
// accepts is a value, anything else a word.
int tok_is_number(const char *token);
