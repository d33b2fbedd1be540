/*
 * Tests the UTF-8 helpers against hand-built byte strings. The tests cover validation and the
 * position of the first error, encoding, lossy repair, and walking code points forward, backward
 * and over arbitrary bytes. Several cases put an ASCII run of sixteen bytes or more before the
 * bytes under test, so both the bulk ASCII skip and the checks after it run.
 */
#include <tarnwick/utf8.hpp>

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

TEST(Utf8, Validity) {
    const std::pair<std::string, bool> cases[] = {
        {"", true},
        {"plain ASCII text that is longer than sixteen bytes", true},
        {"caf\xc3\xa9 \xe6\xa8\xa1\xe5\x9e\x8b \xf0\x9f\x98\x80", true},
        {"\xf4\x8f\xbf\xbf", true},       // U+10FFFF
        {"\xc0\xaf", false},              // overlong
        {"\xe0\x80\xaf", false},          // overlong three-byte form
        {"\xed\xa0\x80", false},          // surrogate
        {"\xf4\x90\x80\x80", false},      // above U+10FFFF
        {"0123456789abcdef\x80", false},  // stray continuation after an ASCII run
        {"\xe6\xa8", false},              // cut short
    };
    for (const auto& [bytes, valid] : cases) EXPECT_EQ(tarnwick::is_valid_utf8(bytes), valid) << bytes;
}

TEST(Utf8, EncodesEveryLength) {
    std::string out;
    for (char32_t cp : {U'A', U'\u00e9', U'\u6a21', U'\U0001F600', U'\U0010FFFF'}) tarnwick::append_utf8(out, cp);
    EXPECT_EQ(out, "A\xc3\xa9\xe6\xa8\xa1\xf0\x9f\x98\x80\xf4\x8f\xbf\xbf");
    EXPECT_TRUE(tarnwick::is_valid_utf8(out));
}

TEST(Utf8, FirstInvalidSequence) {
    const std::pair<std::string, std::size_t> cases[] = {
        {"caf\xc3\xa9", std::string::npos},
        {"caf\xc3\xa9\xff", 5},
        {"0123456789abcdefgh\xe6\xa8", 18},  // cut short after a run of ASCII longer than sixteen bytes
        {"\xe6\xa8\xa1\xed\xa0\x80", 3},     // a surrogate after a valid character
    };
    for (const auto& [bytes, at] : cases) EXPECT_EQ(tarnwick::first_invalid_utf8(bytes), at) << bytes;
}

TEST(Utf8, LossyReplacesEachMaximalSubpart) {
    // In the ninth case F1 80 80 is one subpart cut short by E1, and E1 80 is another cut short by
    // C2. C2 at the end is a third, which gives three U+FFFD.
    const std::pair<std::string, std::string> cases[] = {
        {"caf\xc3\xa9 \xf0\x9f\x98\x80", "caf\xc3\xa9 \xf0\x9f\x98\x80"},
        {"a\x80"
         "b",
         "a\uFFFDb"},
        {"\xe6\xa8", "\uFFFD"},  // a cut-short sequence is one subpart
        {"\xe6\xa8x", "\uFFFDx"},
        {"\xc0\xaf", "\uFFFD\uFFFD"},                      // overlong: no lead byte
        {"\xf0\x80\x80", "\uFFFD\uFFFD\uFFFD"},            // second byte out of range
        {"\xed\xa0\x80", "\uFFFD\uFFFD\uFFFD"},            // surrogate
        {"\xf4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
        {"\xf1\x80\x80\xe1\x80\xc2", "\uFFFD\uFFFD\uFFFD"},
        {"0123456789abcdef\xff"
         "x",
         "0123456789abcdef\uFFFDx"},
    };
    for (const auto& [bytes, repaired] : cases) {
        EXPECT_EQ(tarnwick::lossy_utf8(bytes), repaired) << bytes;
        // Appending to a non-empty string must keep its prefix and add the same repair.
        std::string appended = "<";
        tarnwick::append_lossy_utf8(appended, bytes);
        EXPECT_EQ(appended, "<" + repaired) << bytes;
    }
}

TEST(Utf8, WalksCodePointsBothWays) {
    const std::string text = "a\xc3\xa9\xe6\xa8\xa1\xf0\x9f\x98\x80";
    const std::vector<char32_t> expected = {U'a', U'\u00e9', U'\u6a21', U'\U0001F600'};
    std::vector<char32_t> forward;
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t start = i;
        forward.push_back(tarnwick::next_code_point(text, i));
        // Each step's advance must equal both the length predicted from the lead byte and the
        // encoded length of the decoded value.
        EXPECT_EQ(i - start, tarnwick::utf8_sequence_length(static_cast<unsigned char>(text[start])));
        EXPECT_EQ(i - start, tarnwick::utf8_length(forward.back()));
    }
    EXPECT_EQ(forward, expected);
    std::vector<char32_t> backward;
    // previous_code_point moves end back to the start of the preceding character, and inserting at
    // the front restores forward order.
    for (std::size_t end = text.size(); end > 0;)
        backward.insert(backward.begin(), tarnwick::previous_code_point(text, end));
    EXPECT_EQ(backward, expected);
    // Code points are counted as the bytes that are not continuation bytes: 10 bytes, 6 of them
    // continuations, give 4.
    EXPECT_EQ(tarnwick::count_code_points(text), 4u);
}

TEST(Utf8, WalksAnyBytesCharacterByCharacter) {
    // Complete sequences decode (surrogates and overlong forms too); every other byte is itself.
    const std::vector<std::pair<std::string, std::vector<char32_t>>> cases = {
        {"a\xc3\xa9\xe6\xa8\xa1\xf0\x9f\x98\x80", {U'a', 0xE9, 0x6A21, 0x1F600}},
        {"\xed\xa0\x80", {0xD800}},
        {"\xe0\x80\xa0", {0x20}},
        {"\xff\x85\xc0\xaf", {0xFF, 0x85, 0xC0, 0xAF}},
        {"\xc3", {0xC3}},
        {"\xe6\xa8", {0xE6, 0xA8}},
        {"\xe6\x41\xa1", {0xE6, U'A', 0xA1}},
        {"\xf5\x80\x80\x80", {0xF5, 0x80, 0x80, 0x80}},
    };
    // In "\xe6\x41\xa1" the byte 0x41 is not a continuation, so E6 is yielded alone, then 'A',
    // then A1. F5 is never a lead, so each of its four bytes stands alone.
    for (const auto& [text, expected] : cases) {
        std::vector<char32_t> walked;
        for (std::size_t i = 0; i < text.size();) walked.push_back(tarnwick::next_code_point_or_byte(text, i));
        EXPECT_EQ(walked, expected) << text;
    }
}
