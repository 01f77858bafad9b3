#include "core/tokenizer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/memory.h"

namespace {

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

TEST(Tokenizer, LongTokensAreCutAndTheRunSkipped) {
    const std::string word(300, 'w');
    const std::string text = word + " next";
    Tokenizer *tok = tok_create(text.c_str());
    char buffer[TOKEN_BUFFER_SIZE + 16];
    std::fill(std::begin(buffer), std::end(buffer), '#');
    ASSERT_NE(tok_next(tok, buffer), nullptr);
    EXPECT_EQ(std::string(buffer), std::string(255, 'w'));
    EXPECT_EQ(buffer[256], '#');  // nothing written past the 256-byte buffer
    EXPECT_STREQ(tok_next(tok, buffer), "next");
    tok_free(tok);
}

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

TEST(Tokenizer, Floats) {
    struct Case {
        const char *text;
        float value;
    };
    const Case cases[] = {
        {"0,25", 0.25f}, {"1.5x", 1.5f}, {"-3", -3.0f}, {"2e3", 2000.0f}, {"1,5,5", 1.5f},
    };
    for (const Case &c : cases) {
        Tokenizer *tok = tok_create(c.text);
        EXPECT_EQ(tok_float(tok), c.value) << c.text;
        tok_free(tok);
    }
}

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
    const Case cases[] = {
        {"OMNI", "spot omni", 2}, {"spot", "spot omni", 1}, {"sun", "spot omni", 0}, {nullptr, "spot omni", 0},
        {"", "spot omni", 0},     {"a", "a b a", 3},        {"{", "x { y", 2},       {"Infoch", "infoch keynum", 1},
    };
    for (const Case &c : cases) EXPECT_EQ(keyword_index(c.word, c.list), c.index) << (c.word ? c.word : "null");
}

TEST(Tokenizer, NumbersAreWholeTokens) {
    for (const char *number : {"0", "-2", "+7", "0.250000", "0,25", "-.5", "1.", "2e3", "1E-05", "007"}) {
        EXPECT_EQ(tok_is_number(number), 1) << number;
    }
    for (const char *word : {"", "-", ".", "+.", "2.iff", "1st", "1.5x", "1,5,5", "1.2.3", "e5", "2e", "2e+", "nan",
                             "inf", "--1", "(", "0x10"}) {
        EXPECT_EQ(tok_is_number(word), 0) << word;
    }
}

// Every fatal stop writes its message to standard error and exits with -1.
void run_int(const char *text) {
    Tokenizer *tok = tok_create(text);
    (void)tok_int(tok);
}
void run_float(const char *text) {
    Tokenizer *tok = tok_create(text);
    (void)tok_float(tok);
}
void run_expect(const char *text, const char *word) {
    Tokenizer *tok = tok_create(text);
    tok_expect(tok, word);
}
void run_next_required(const char *text) {
    Tokenizer *tok = tok_create(text);
    char buffer[TOKEN_BUFFER_SIZE];
    tok_next_required(tok, buffer);
}
void run_path(const char *text) {
    Tokenizer *tok = tok_create(text);
    char buffer[TOKEN_BUFFER_SIZE];
    (void)tok_path(tok, buffer);
}
void run_peek_required(const char *text) {
    Tokenizer *tok = tok_create(text);
    char buffer[TOKEN_BUFFER_SIZE];
    tok_peek_required(tok, buffer);
}

TEST(TokenizerDeathTest, FatalParseErrors) {
    EXPECT_EXIT(run_int("12a"), testing::ExitedWithCode(255), "^Parse error: Malformed integer.\n$");
    EXPECT_EXIT(run_int("1.5"), testing::ExitedWithCode(255), "^Parse error: Malformed integer.\n$");
    EXPECT_EXIT(run_int("  "), testing::ExitedWithCode(255), "^Parse error: Unexpected end of file.\n$");
    EXPECT_EXIT(run_float("abc"), testing::ExitedWithCode(255), "^Parse error: Malformed float.\n$");
    EXPECT_EXIT(run_float(""), testing::ExitedWithCode(255), "^Parse error: Unexpected end of file.\n$");
    EXPECT_EXIT(run_expect("", "{"), testing::ExitedWithCode(255), "^Parse error: Expected '\\{', but found ''.\n$");
    EXPECT_EXIT(run_expect("key", "{"), testing::ExitedWithCode(255),
                "^Parse error: Expected '\\{', but found 'key'.\n$");
    EXPECT_EXIT(run_next_required("\n"), testing::ExitedWithCode(255), "^Parse error: Unexpected end of file.\n$");
    EXPECT_EXIT(run_peek_required(""), testing::ExitedWithCode(255), "^Parse error: Unexpected end of file.\n$");
    EXPECT_EXIT(run_path(" \n"), testing::ExitedWithCode(255), "^Parse error: Unexpected end of file.\n$");
}

}  // namespace
