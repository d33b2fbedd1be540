/*
 * Checks the Writer's output byte for byte: which characters get escaped, the separators between
 * members and elements, what the escape set and indent of a style change, and how each number
 * width is printed.
 */
#include <tarnwick/json/writer.hpp>

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace {

TEST(JsonWriter, EscapesOnlyQuotesBackslashesAndControlCharacters) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", R"("")"},
        {"plain / text", R"("plain / text")"},
        {"say \"hi\"\\", R"("say \"hi\"\\")"},
        {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
        {std::string("\0\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
        {"\x7f caf\xC3\xA9 \xE2\x80\xA8", "\"\x7f caf\xC3\xA9 \xE2\x80\xA8\""},
    };
    for (const auto& [text, expected] : cases) {
        std::string out;
        tarnwick::json::append_escaped(out, text);
        EXPECT_EQ(out, expected);
    }
}

TEST(JsonWriter, SeparatesMembersAndElementsCompactly) {
    // The prefix survives because the Writer appends to the string it is given instead of
    // replacing it.
    std::string out = "data: ";
    tarnwick::json::Writer w(out);
    w.begin_object();
    w.key("a");
    w.number(std::uint64_t{18446744073709551615ull});
    w.key("b");
    w.begin_array();
    w.number(std::int64_t{-5});
    w.null();
    w.begin_object();
    w.end_object();
    w.begin_array();
    w.end_array();
    w.string("x");
    w.end_array();
    w.key("c");
    w.begin_object();
    w.key("d");
    w.null();
    w.end_object();
    w.end_object();
    EXPECT_EQ(out, R"(data: {"a":18446744073709551615,"b":[-5,null,{},[],"x"],"c":{"d":null}})");
}

TEST(JsonWriter, StyleAsksForHtmlSafeStringsAndIndentation) {
    std::string escaped;
    tarnwick::json::append_escaped(escaped, "<a href='x'>&amp;\"\n", tarnwick::json::Escapes::html_safe);
    EXPECT_EQ(escaped, R"("\u003ca href=\u0027x\u0027\u003e\u0026amp;\"\n")");

    // Indent -1 is compact, 0 breaks lines without indenting, and 2 indents two spaces per level.
    // Once lines break, a colon is followed by a space. Empty containers stay {} and [] at every
    // indent.
    const std::vector<std::pair<int, std::string>> cases = {
        {-1, R"({"\u003ck\u003e":[1,{},[],{"d":null}],"e":"\u0026"})"},
        {0, "{\n\"\\u003ck\\u003e\": [\n1,\n{},\n[],\n{\n\"d\": null\n}\n],\n\"e\": \"\\u0026\"\n}"},
        {2,
         "{\n  \"\\u003ck\\u003e\": [\n    1,\n    {},\n    [],\n    {\n      \"d\": null\n    }\n  ],\n"
         "  \"e\": \"\\u0026\"\n}"},
    };
    for (const auto& [indent, expected] : cases) {
        std::string out;
        tarnwick::json::Writer w(out, {tarnwick::json::Escapes::html_safe, indent});
        w.begin_object();
        w.key("<k>");
        w.begin_array();
        w.number(std::int64_t{1});
        w.begin_object();
        w.end_object();
        w.begin_array();
        w.end_array();
        w.begin_object();
        w.key("d");
        w.null();
        w.end_object();
        w.end_array();
        w.key("e");
        w.string("&");
        w.end_object();
        EXPECT_EQ(out, expected) << indent;
    }
}

TEST(JsonWriter, NumbersTakeTheShortestFormOfTheirOwnWidth) {
    std::string out;
    tarnwick::json::Writer w(out);
    w.begin_array();
    // Each float prints its shortest round-trip text at its own width, so 0.1f is 0.1 but the same
    // value widened to double shows all its digits. Whole values keep .0, -0.0 keeps its sign, and
    // NaN and infinities become null.
    w.number(2.0);
    w.number(-0.0);
    w.number(1e16);
    w.number(1e-6);
    w.number(0.1f);
    w.number(static_cast<double>(0.1f));
    w.number(std::numeric_limits<double>::quiet_NaN());
    w.number(-std::numeric_limits<float>::infinity());
    w.boolean(true);
    w.boolean(false);
    w.end_array();
    EXPECT_EQ(out, "[2.0,-0.0,1e16,1e-6,0.1,0.10000000149011612,null,null,true,false]");
}

}  // namespace
