/*
 * Checks how text is split into tokens and how tokens become integers, floats, paths and keyword
 * positions. Each read takes the next token from a cursor in the tokenizer, while a peek leaves
 * the cursor where it was. Failures are stored in the tokenizer itself, so the tests read a value
 * first and ask for the failure afterwards. Tokenizers from tok_create are released with tok_free;
 * those from tok_start are plain local values and are not.
 */
#include "core/tokenizer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/memory.h"

namespace {

// Collects tokens until tok_next returns null. The buffer starts uninitialised, so for an empty
// text the check after the loop relies on that first failing call to write an empty string.
std::vector<std::string> all_tokens(const char *text) {
    Tokenizer *tok = tok_create(text);
    std::vector<std::string> tokens;
    char buffer[TOKEN_BUFFER_SIZE];
    while (tok_next(tok, buffer) != nullptr) tokens.emplace_back(buffer);
    EXPECT_STREQ(buffer, "");  // the end leaves an empty buffer
    tok_free(tok);
    return tokens;
}

TEST(Tokenizer, SplitsWordsAndPunctuation) {
    struct Case {
        const char *text;
        std::vector<std::string> tokens;
    };
    // Brackets, braces, angle brackets, '=' and the double quote are tokens by themselves, even
    // inside a word. Quotes do not group words, and a comma, minus or dot stays part of its word.
    const Case cases[] = {
        {"object{", {"object", "{"}},
        {"a=b", {"a", "=", "b"}},
        {"", {}},
        {" \t\r\n\v\f ", {}},
        {"say \"hi there\"", {"say", "\"", "hi", "there", "\""}},
        {"[](){}<>", {"[", "]", "(", ")", "{", "}", "<", ">"}},
        {"x1,5 -2\tobj0.kob\n", {"x1,5", "-2", "obj0.kob"}},
        {"caf\xE9\xA0mot", {"caf\xE9\xA0mot"}},  // bytes of 128 and above are never white space
    };
    for (const Case &c : cases) EXPECT_EQ(all_tokens(c.text), c.tokens) << c.text;
}

TEST(Tokenizer, EndIsStickyAndPeekKeepsTheCursor) {
    Tokenizer *tok = tok_create("one two");
    char buffer[TOKEN_BUFFER_SIZE];
    EXPECT_STREQ(tok_peek(tok, buffer), "one");
    EXPECT_STREQ(tok_peek_required(tok, buffer), "one");
    EXPECT_STREQ(tok_next(tok, buffer), "one");
    EXPECT_STREQ(tok_next_required(tok, buffer), "two");
    EXPECT_EQ(tok_next(tok, buffer), nullptr);
    EXPECT_EQ(tok_next(tok, buffer), nullptr);
    EXPECT_EQ(tok_peek(tok, buffer), nullptr);
    EXPECT_STREQ(buffer, "");
    tok_free(tok);
}

// Of 300 characters, 255 are kept with a terminator and the other 45 are dropped; they must not
// turn up as a token of their own before "next".
TEST(Tokenizer, LongTokensAreCutAndTheRunSkipped) {
    const std::string word(300, 'w');
    const std::string text = word + " next";
    Tokenizer *tok = tok_create(text.c_str());
    // Sixteen spare bytes filled with '#' make a write past the normal size visible.
    char buffer[TOKEN_BUFFER_SIZE + 16];
    std::fill(std::begin(buffer), std::end(buffer), '#');
    ASSERT_NE(tok_next(tok, buffer), nullptr);
    EXPECT_EQ(std::string(buffer), std::string(255, 'w'));
    EXPECT_EQ(buffer[256], '#');  // nothing written past the 256-byte buffer
    EXPECT_STREQ(tok_next(tok, buffer), "next");
    tok_free(tok);
}

// The limit lies between 255 characters, which fit with their terminator, and 256, which do not. A
// cut word gives 0 but is not a recorded failure: the following tok_next still delivers "next",
// which it would not after one.
TEST(Tokenizer, PathTellsAWholeWordFromACutOne) {
    struct Case {
        std::string word;
        int whole;
    };
    const Case cases[] = {
        {std::string(255, 'p'), 1},
        {std::string(256, 'p'), 0},
        {std::string(1000, 'p'), 0},
        {"(", 1},
    };
    for (const Case &c : cases) {
        const std::string text = "  " + c.word + "\tnext";
        Tokenizer *tok = tok_create(text.c_str());
        char buffer[TOKEN_BUFFER_SIZE];
        EXPECT_EQ(tok_path(tok, buffer), c.whole) << c.word.size();
        EXPECT_EQ(std::string(buffer), c.word.substr(0, 255));
        EXPECT_STREQ(tok_next(tok, buffer), "next");
        tok_free(tok);
    }
}

TEST(Tokenizer, Integers) {
    struct Case {
        const char *text;
        int32_t value;
    };
    // A sign after the digits ends the number, so "5-3" gives 5, and a value out of range is held
    // at the nearest end of the 32-bit range.
    const Case cases[] = {
        {"-12", -12}, {"5-3", 5}, {"-", 0}, {"+7", 7}, {"0042", 42}, {"7+", 7},
        {"2147483647", 2147483647}, {"99999999999", 2147483647}, {"-99999999999", INT32_MIN},
    };
    for (const Case &c : cases) {
        Tokenizer *tok = tok_create(c.text);
        EXPECT_EQ(tok_int(tok), c.value) << c.text;
        tok_free(tok);
    }
}

// Bit for bit, but any NaN matches any NaN of the same sign.
bool same_float(float a, float b) {
    if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b) && std::signbit(a) == std::signbit(b);
    // The signs are compared separately because 0.0f == -0.0f is true.
    return a == b && std::signbit(a) == std::signbit(b);
}

// Every form a "%f" scan took, among them those std::from_chars reads
// otherwise by itself: a leading '+', "0x" numbers, values out of range.
TEST(Tokenizer, Floats) {
    constexpr float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char *text;
        float value;
    };
    // Either a comma or a dot may mark the fraction, but a second one ends the number: "1,5,5"
    // gives 1.5. An exponent without digits is ignored, so "1e+" is 1. Hexadecimal forms scale by
    // powers of two: -0x1.8p1 is -1.5 * 2 = -3. Values too large become infinity and values too
    // small a zero, both keeping their sign.
    const Case cases[] = {
        {"0,25", 0.25f},
        {"1.5x", 1.5f},
        {"-3", -3.0f},
        {"2e3", 2000.0f},
        {"1,5,5", 1.5f},
        {"+7", 7.0f},
        {"+,5", 0.5f},
        {"-.5", -0.5f},
        {"1.e3", 1000.0f},
        {"1..2", 1.0f},
        {"00012", 12.0f},
        {"1e", 1.0f},
        {"1e+", 1.0f},
        {"1.5e3.2", 1500.0f},
        {"0.1", 0.1f},  // the nearest float, not a double cut down
        {"inf", inf},
        {"-INFINITY", -inf},
        {"infx", inf},
        {"+inf", inf},
        {"nan", nan},
        {"-NaN", -nan},
        {"0x10", 16.0f},
        {"0X1P3", 8.0f},
        {"-0x1.8p1", -3.0f},
        {"0x.8", 0.5f},
        {"1e50", inf},
        {"-1e50", -inf},
        {"3.4028236e38", inf},
        {"9999999999999999999999999999999999999999", inf},
        {"0x1p200", inf},
        {"1e-50", 0.0f},
        {"-1e-50", -0.0f},
        {"0x1p-200", 0.0f},
        {"0.000000000000000000000000000000000000000000001", std::numeric_limits<float>::denorm_min()},
        {"1e-45", std::numeric_limits<float>::denorm_min()},
        {"-0", -0.0f},
    };
    for (const Case &c : cases) {
        Tokenizer tok = tok_start(c.text);
        const float value = tok_float(&tok);
        EXPECT_TRUE(same_float(value, c.value)) << c.text << " gave " << value;
        // Overflow, underflow and trailing characters are accepted results, not failures.
        EXPECT_FALSE(tok_failed(&tok)) << c.text;
    }
}

// Each successful call also consumes its token, which is why the second one meets the brace.
TEST(Tokenizer, ExpectComparesWithoutCase) {
    Tokenizer *tok = tok_create("__KSN__ {");
    EXPECT_EQ(tok_expect(tok, "__ksn__"), 0);
    EXPECT_EQ(tok_expect(tok, "{"), 0);
    tok_free(tok);
}

TEST(Tokenizer, KeywordIndex) {
    struct Case {
        const char *word;
        const char *list;
        int index;
    };
    // Positions count from 1, and 0 means not found, also for a null or empty word. When a word is
    // listed twice the last place wins: "a" in "a b a" gives 3.
    const Case cases[] = {
        {"OMNI", "spot omni", 2}, {"spot", "spot omni", 1}, {"sun", "spot omni", 0}, {nullptr, "spot omni", 0},
        {"", "spot omni", 0},     {"a", "a b a", 3},        {"{", "x { y", 2},       {"Infoch", "infoch keynum", 1},
    };
    for (const Case &c : cases) EXPECT_EQ(keyword_index(c.word, c.list), c.index) << (c.word ? c.word : "null");
}

TEST(Tokenizer, NumbersAreWholeTokens) {
    // One comma or dot is allowed, and digits may be missing on one side of it, as in "-.5" and
    // "1.".
    for (const char *number : {"0", "-2", "+7", "0.250000", "0,25", "-.5", "1.", "2e3", "1E-05", "007"}) {
        EXPECT_EQ(tok_is_number(number), 1) << number;
    }
    // Stricter than tok_float, which reads "1.5x" as 1.5 and accepts "nan", "inf" and "0x10"; here
    // the whole token must be a decimal number.
    for (const char *word : {"", "-", ".", "+.", "2.iff", "1st", "1.5x", "1,5,5", "1.2.3", "e5", "2e", "2e+", "nan",
                             "inf", "--1", "(", "0x10"}) {
        EXPECT_EQ(tok_is_number(word), 0) << word;
    }
}

// A failure is kept with its reason and the line of the offending token (or
// of the end), the read gives 0 or an empty token, and nothing ends the
// program.
TEST(Tokenizer, FailuresAreRecordedWithTheirLine) {
    enum Read { INT, FLOAT, EXPECT_BRACE, NEXT, PEEK, PATH };
    struct Case {
        const char *text;
        Read read;
        const char *reason;
        int32_t line;
    };
    const Case cases[] = {
        {"12a", INT, "Malformed integer.", 1},
        {"\n\n1.5", INT, "Malformed integer.", 3},
        {"  ", INT, "Unexpected end of file.", 1},
        {"abc", FLOAT, "Malformed float.", 1},
        {"\n+-5", FLOAT, "Malformed float.", 2},
        {"-+5", FLOAT, "Malformed float.", 1},
        {"0x", FLOAT, "Malformed float.", 1},
        {"0xg", FLOAT, "Malformed float.", 1},
        {".", FLOAT, "Malformed float.", 1},
        {"-", FLOAT, "Malformed float.", 1},
        {"e5", FLOAT, "Malformed float.", 1},
        {"in", FLOAT, "Malformed float.", 1},
        {"", FLOAT, "Unexpected end of file.", 1},
        {"", EXPECT_BRACE, "Expected '{', but found ''.", 1},
        {"a\r\nb\n key", EXPECT_BRACE, "Expected '{', but found 'a'.", 1},
        {"\nkey", EXPECT_BRACE, "Expected '{', but found 'key'.", 2},
        {"\n", NEXT, "Unexpected end of file.", 2},
        {"", PEEK, "Unexpected end of file.", 1},
        {" \n", PATH, "Unexpected end of file.", 2},
    };
    for (const Case &c : cases) {
        Tokenizer *tok = tok_create(c.text);
        ASSERT_NE(tok, nullptr);
        char buffer[TOKEN_BUFFER_SIZE];
        switch (c.read) {
            case INT: EXPECT_EQ(tok_int(tok), 0) << c.text; break;
            case FLOAT: EXPECT_EQ(tok_float(tok), 0.0f) << c.text; break;
            case EXPECT_BRACE: tok_expect(tok, "{"); break;
            case NEXT: EXPECT_STREQ(tok_next_required(tok, buffer), "") << c.text; break;
            case PEEK: EXPECT_STREQ(tok_peek_required(tok, buffer), "") << c.text; break;
            case PATH: EXPECT_EQ(tok_path(tok, buffer), 0) << c.text; break;
        }
        EXPECT_TRUE(tok_failed(tok)) << c.text;
        EXPECT_STREQ(tok_failure_text(tok), c.reason) << c.text;
        EXPECT_EQ(tok_failure_line(tok), c.line) << c.text;
        tok_free(tok);
    }
}

// After a failure every read acts as at the end of the text, and the first
// reason stays: a reader's loops end and it reports what went wrong first.
TEST(Tokenizer, FailureIsSticky) {
    Tokenizer tok = tok_start("1 x\n2 3 {");
    char buffer[TOKEN_BUFFER_SIZE];
    EXPECT_EQ(tok_int(&tok), 1);
    EXPECT_FALSE(tok_failed(&tok));
    EXPECT_EQ(tok_int(&tok), 0);
    EXPECT_TRUE(tok_failed(&tok));
    EXPECT_EQ(tok_next(&tok, buffer), nullptr) << "the 2 after the failure is not handed out";
    EXPECT_STREQ(buffer, "");
    EXPECT_EQ(tok_peek(&tok, buffer), nullptr);
    EXPECT_EQ(tok_float(&tok), 0.0f);
    // The brace is not reached, yet this mismatch must not replace the stored reason or its line.
    tok_expect(&tok, "{");
    EXPECT_STREQ(tok_failure_text(&tok), "Malformed integer.");
    EXPECT_EQ(tok_failure_line(&tok), 1);
}

}  // namespace
