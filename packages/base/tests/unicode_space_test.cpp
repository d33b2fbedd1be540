#include <tarnwick/unicode_space.hpp>

#include <gtest/gtest.h>

#include <string>
#include <utility>

TEST(UnicodeSpace, WhiteSpaceProperty) {
    for (char32_t c : {U'\t', U'\n', U'\v', U'\f', U'\r', U' ', U'\u0085', U'\u00A0', U'\u1680', U'\u2000', U'\u200A',
                       U'\u2028', U'\u2029', U'\u202F', U'\u205F', U'\u3000'})
        EXPECT_TRUE(tarnwick::is_white_space(c)) << static_cast<unsigned>(c);
    // U+180E left White_Space in Unicode 6.3; U+200B and U+FEFF were never in it.
    for (char32_t c : {U'\b', U'\x1C', U'a', U'\u0084', U'\u180E', U'\u200B', U'\u2060', U'\uFEFF', U'\U00010000'})
        EXPECT_FALSE(tarnwick::is_white_space(c)) << static_cast<unsigned>(c);
}

TEST(UnicodeSpace, TrimsWholeCharactersOnly) {
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {" \t\r\n", ""},
        {"\xc2\xa0\xe3\x80\x80 a b \xe2\x80\xaf\xc2\x85", "a b"},  // NBSP, ideographic space; narrow NBSP, NEL
        {"\xe2\x80\x8b"
         "a\xe2\x80\x8b",
         "\xe2\x80\x8b"
         "a\xe2\x80\x8b"},               // zero-width space is not white space
        {"\xc2 a \xc2", "\xc2 a \xc2"},  // a lone lead byte ends the trim
        {" \xe2\x80", "\xe2\x80"},       // so does a cut-short sequence
        {"\x80\x80 ", "\x80\x80"},
        {"\xe0\x80\xa0x", "\xe0\x80\xa0x"},  // an overlong space is not one
    };
    for (const auto& [text, trimmed] : cases) EXPECT_EQ(tarnwick::trim_white_space(text), trimmed) << text;
    EXPECT_EQ(tarnwick::trim_leading_white_space("\xe3\x80\x80 x \xe3\x80\x80"), "x \xe3\x80\x80");
    EXPECT_EQ(tarnwick::trim_trailing_white_space("\xe3\x80\x80 x \xe3\x80\x80"), "\xe3\x80\x80 x");
    EXPECT_EQ(tarnwick::leading_white_space("\xe2\x80\xa8z"), 3u);
    EXPECT_EQ(tarnwick::trailing_white_space("z\xe2\x80\xa8"), 3u);
    EXPECT_EQ(tarnwick::trailing_white_space("z\xa8"), 0u);
}
