#include "core/console.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Console, Cp437BytesBecomeTheirUtf8Characters) {
    const struct {
        uint8_t byte;
        const char *utf8;
    } cases[] = {
        {254, "\xE2\x96\xA0"},  // the bullet square
        {128, "\xC3\x87"},      // C with cedilla
        {255, "\xC2\xA0"},      // no-break space
        {179, "\xE2\x94\x82"},  // box-drawing vertical
        {'A', "A"},
        {'\n', "\n"},
    };
    for (const auto &c : cases) {
        char out[4] = {};
        const std::size_t n = console_cp437_utf8(c.byte, out);
        EXPECT_EQ(std::string(out, n), c.utf8) << static_cast<int>(c.byte);
    }
}

}  // namespace
