/*
 * Tests replace_all against a table of text, pattern, replacement and expected result.
 */
#include <tarnwick/text.hpp>

#include <gtest/gtest.h>

#include <string>

TEST(Text, ReplaceAll) {
    struct Case {
        std::string text, from, to, expected;
    };
    // "aaaa" with "aa" becomes "aa": the matches at 0 and 2 are each replaced by "a", and the
    // output is not searched again.
    const Case cases[] = {
        {"a b a", "a", "xy", "xy b xy"}, {"aaaa", "aa", "a", "aa"},  // left to right, no overlaps, no second pass
        {"aaa", "aa", "", "a"},          {"<pad>x<pad>", "<pad>", "", "x"},
        {"abc", "", "-", "abc"},  // an empty pattern replaces nothing
        {"abc", "d", "-", "abc"},        {"", "a", "b", ""},
        {"x|y|", "|", " ", "x y "},
    };
    for (const auto& [text, from, to, expected] : cases) {
        std::string edited = text;
        tarnwick::replace_all(edited, from, to);
        EXPECT_EQ(edited, expected) << text << " / " << from << " / " << to;
    }
}
