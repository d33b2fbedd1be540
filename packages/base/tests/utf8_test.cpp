#include <tarnwick/utf8.hpp>

#include <gtest/gtest.h>

TEST(Utf8, Validity) {
    const std::pair<std::string, bool> cases[] = {
        {"", true},
        {"plain ASCII text that is longer than sixteen bytes", true},
        {"caf\xc3\xa9 \xe6\xa8\xa1\xe5\x9e\x8b \xf0\x9f\x98\x80", true},
        {"\xf4\x8f\xbf\xbf", true},                            // U+10FFFF
        {"\xc0\xaf", false},                                    // overlong
        {"\xe0\x80\xaf", false},                                // overlong three-byte form
        {"\xed\xa0\x80", false},                                // surrogate
        {"\xf4\x90\x80\x80", false},                            // above U+10FFFF
        {"0123456789abcdef\x80", false},                        // stray continuation after an ASCII run
        {"\xe6\xa8", false},                                    // cut short
    };
    for (const auto& [bytes, valid] : cases) EXPECT_EQ(tarnwick::is_valid_utf8(bytes), valid) << bytes;
}

TEST(Utf8, EncodesEveryLength) {
    std::string out;
    for (char32_t cp : {U'A', U'\u00e9', U'\u6a21', U'\U0001F600', U'\U0010FFFF'}) tarnwick::append_utf8(out, cp);
    EXPECT_EQ(out, "A\xc3\xa9\xe6\xa8\xa1\xf0\x9f\x98\x80\xf4\x8f\xbf\xbf");
    EXPECT_TRUE(tarnwick::is_valid_utf8(out));
}
