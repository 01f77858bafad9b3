// Words and one-character punctuation over a NUL-terminated text. Malformed
// numbers, a missing expected word and an unexpected end of the text are
// recorded in the tokenizer as its failure, never ending the program: the
// first failure stays (later ones do not replace it), and from then on every
// read behaves as at the end of the text, so a reader's loops end and it
// tests tok_failed to report the failure with its line.
#pragma once

#include <cstdint>

// Callers pass token buffers of TOKEN_BUFFER_SIZE characters. A longer run of
// word characters is cut to 255 and the rest of it skipped.
inline constexpr int TOKEN_BUFFER_SIZE = 256;

// What went wrong in a tokenizer, TOK_OK while nothing did.
enum TokFailure : int32_t {
    TOK_OK = 0,
    TOK_END,                // the text ended where a token was required
    TOK_MALFORMED_INTEGER,  // a character other than a digit or a sign
    TOK_MALFORMED_FLOAT,    // no number at the start of the token
    TOK_UNEXPECTED_WORD,    // tok_expect found another word
};

// Room for "Expected 'WORD', but found 'TOKEN'." with two whole tokens.
inline constexpr int TOK_REASON_SIZE = 2 * TOKEN_BUFFER_SIZE + 32;

// A plain record: tok_start makes one on the stack, tok_create one in a
// counted block.
struct Tokenizer {
    const char *cursor;
    const char *text;         // the start of the text, for the line of a failure
    const char *token_start;  // where the last token read starts (the end of the text at the end)
    int32_t failure;          // a TokFailure
    int32_t failure_line;     // from 1
    char reason[TOK_REASON_SIZE];  // "Malformed float." and the like, empty while there is no failure
};

// A tokenizer over `text`, which stays the caller's: it must live and stay
// unchanged while the tokenizer is used.
[[nodiscard]] Tokenizer tok_start(const char *text);
// The same in a counted block; null when the block cannot be had. tok_free
// frees the record, not the text.
[[nodiscard]] Tokenizer *tok_create(const char *text);
void tok_free(Tokenizer *tok);
// Whether a read failed; then tok_failure_text is the reason ("Malformed
// float.", "Unexpected end of file.", "Expected '{', but found 'x'.") and
// tok_failure_line the line (from 1) on which the offending token starts, or
// where the text ended.
[[nodiscard]] inline bool tok_failed(const Tokenizer *tok) { return tok->failure != TOK_OK; }
inline const char *tok_failure_text(const Tokenizer *tok) { return tok->reason; }
inline int32_t tok_failure_line(const Tokenizer *tok) { return tok->failure_line; }
// Copies the next token into `buffer` (TOKEN_BUFFER_SIZE characters) and
// returns the buffer; at the end of the text (or after a failure), an empty
// buffer and null, and the cursor stays where it is. tok_peek does the same
// and leaves the cursor where it was. Neither fails.
char *tok_next(Tokenizer *tok, char *buffer);
char *tok_peek(Tokenizer *tok, char *buffer);
// As tok_next and tok_peek, but the end of the text is the failure TOK_END;
// never null (the buffer is then empty).
char *tok_next_required(Tokenizer *tok, char *buffer);
char *tok_peek_required(Tokenizer *tok, char *buffer);
// As tok_next_required, for a word that names a file: 1 when the whole word is
// in the buffer, 0 when it was longer and was cut, so that the buffer holds the
// name of some other file (or when the text ended, TOK_END).
[[nodiscard]] int tok_path(Tokenizer *tok, char *buffer);
// The next token as a decimal integer: only digits and signs (anywhere) are
// allowed, the value is an optional leading sign and the digits up to the
// first other character, held to 32 bits. Anything else is the failure
// TOK_MALFORMED_INTEGER; a failed read gives 0.
int32_t tok_int(Tokenizer *tok);
// The next token as a float: an optional sign, decimal digits with a point or
// a comma and an optional exponent, a hexadecimal number after "0x", or "inf",
// "infinity" or "nan" in any case; characters after the number are ignored
// ("1.5x" is 1.5, "1e" is 1). A value beyond the float's range is an infinity,
// one below its smallest step a zero. No number at the start is the failure
// TOK_MALFORMED_FLOAT; a failed read gives 0.
float tok_float(Tokenizer *tok);
// Reads the next token and returns 0; when the token differs from `word`
// (without regard to case) that is the failure TOK_UNEXPECTED_WORD, the found
// token empty at the end of the text.
int tok_expect(Tokenizer *tok, const char *word);
// The 1-based position of `word` (without regard to case) in `list`, a text of
// blank-separated keywords; 0 when it is not there or `word` is null.
int keyword_index(const char *word, const char *list);
// 1 when the whole token is a decimal number: an optional sign, digits with at
// most one decimal point or comma (at least one digit), and an optional
// exponent. Stricter than tok_float, which reads "2.iff" as 2: a token this
// accepts is a value, anything else a word.
int tok_is_number(const char *token);
