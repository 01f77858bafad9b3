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

// A tokenizer over `text`, which stays the caller's: it must live and stay
// unchanged until tok_free. Never null (an allocation failure stops the
// program). tok_free frees the record, not the text.
[[nodiscard]] Tokenizer *tok_create(const char *text);
void tok_free(Tokenizer *tok);
// Copies the next token into `buffer` (TOKEN_BUFFER_SIZE characters) and
// returns the buffer; at the end of the text, an empty buffer and null, and
// the cursor stays at the end. tok_peek does the same and leaves the cursor
// where it was. Neither prints nor fails.
char *tok_next(Tokenizer *tok, char *buffer);
char *tok_peek(Tokenizer *tok, char *buffer);
// As tok_next and tok_peek, but the end of the text stops the program with
// "Parse error: Unexpected end of file.\n" on standard error; never null.
char *tok_next_required(Tokenizer *tok, char *buffer);
char *tok_peek_required(Tokenizer *tok, char *buffer);
// As tok_next_required, for a word that names a file: 1 when the whole word is
// in the buffer, 0 when it was longer and was cut, so that the buffer holds the
// name of some other file.
[[nodiscard]] int tok_path(Tokenizer *tok, char *buffer);
// The next token as a decimal integer: only digits and signs (anywhere) are
// allowed, the value is an optional leading sign and the digits up to the
// first other character, held to 32 bits. Anything else stops the program
// with "Parse error: Malformed integer.\n" (the end of the text as above).
int32_t tok_int(Tokenizer *tok);
// The next token as a float, a decimal comma read as a point, trailing
// characters ignored; no number stops the program with "Parse error:
// Malformed float.\n".
float tok_float(Tokenizer *tok);
// Reads the next token and returns 0 when it equals `word` without regard to
// case; otherwise stops the program with "Parse error: Expected 'WORD', but
// found 'TOKEN'.\n" (an empty token at the end of the text).
int tok_expect(Tokenizer *tok, const char *word);
// The 1-based position of `word` (without regard to case) in `list`, a text of
// blank-separated keywords; 0 when it is not there or `word` is null.
int keyword_index(const char *word, const char *list);
// 1 when the whole token is a decimal number: an optional sign, digits with at
// most one decimal point or comma (at least one digit), and an optional
// exponent. Stricter than tok_float, which reads "2.iff" as 2: a token this
// accepts is a value, anything else a word.
int tok_is_number(const char *token);
