#include <tarnwick/quote.hpp>

#include <gtest/gtest.h>

TEST(DebugQuote, EscapesQuotesControlsAndInvalidBytes) {
    const std::pair<std::string, std::string> cases[] = {
        {"/models/qwen", R"("/models/qwen")"},
        {"it's", R"("it's")"},
        {"a\\b\"c", R"("a\\b\"c")"},
        {std::string("t\tr\rn\nz\0!", 9), R"("t\tr\rn\nz\0!")"},
        {"bell\x07", R"("bell\u{7}")"},
        {"del\x7f", R"("del\u{7f}")"},
        {"caf\xc3\xa9 \xe6\xa8\xa1\xe5\x9e\x8b", "\"caf\xc3\xa9 \xe6\xa8\xa1\xe5\x9e\x8b\""},
        {"e\xcc\x81", R"("e\u{301}")"},       // combining acute accent
        {"nb\xc2\xa0sp", R"("nb\u{a0}sp")"},  // no-break space is not printable as-is
        {"bad\xff\xfe", R"("bad\xFF\xFE")"},
        {"cut\xe6\xa8", R"("cut\xE6\xA8")"},  // truncated sequence: each byte escaped
        {"", R"("")"},
    };
    for (const auto& [raw, quoted] : cases) EXPECT_EQ(tarnwick::debug_quote(raw), quoted) << quoted;
}
