/*
 * Checks the helpers that report a generation run and the lookup of the end-of-sequence id:
 * duration text, the decode summary with its per-token rates, the process memory reading, and
 * end_of_sequence_id across every JSON shape eos_token_id may hold.
 */
#include <tarnwick_core/inference/generation_stats.hpp>
#include <tarnwick_core/inference/special_ids.hpp>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using tarnwick_core::inference::decode_summary;
using tarnwick_core::inference::format_duration;

TEST(GenerationStats, DurationsInTheLargestWholeUnit) {
    // Each value is printed in the largest unit where it is at least one, keeping every
    // significant digit and dropping trailing zeros: 1001ns becomes 1.001µs, 61s + 7ns becomes
    // 61.000000007s.
    const std::pair<std::chrono::nanoseconds, std::string> cases[] = {
        {2500ms, "2.5s"},
        {812040013ns, "812.040013ms"},
        {40us, "40\u00b5s"},
        {999ns, "999ns"},
        {0ns, "0ns"},
        {1s, "1s"},
        {1001ns, "1.001\u00b5s"},
        {61s + 7ns, "61.000000007s"},
        {1ms, "1ms"},
        {999999ns, "999.999\u00b5s"},
    };
    for (const auto& [duration, text] : cases) EXPECT_EQ(format_duration(duration), text) << text;
}

TEST(GenerationStats, DecodeSummaryUsesWholeMilliseconds) {
    // 2500 ms over 100 tokens: 25 ms each, 40 tokens per second.
    EXPECT_EQ(decode_summary(2500ms, 100), "Decode took: 2.5s for 100 tokens (25.00 ms/token, 40.00 tokens/s)");
    // 7.9 ms counts as 7 whole milliseconds.
    EXPECT_EQ(decode_summary(7900us, 3), "Decode took: 7.9ms for 3 tokens (2.33 ms/token, 428.57 tokens/s)");
    // 900µs truncates to 0 ms, so ms/token is 0.00 and the rate divides by zero into inf.
    EXPECT_EQ(decode_summary(900us, 2), "Decode took: 900\u00b5s for 2 tokens (0.00 ms/token, inf tokens/s)");
}

TEST(GenerationStats, MemoryUsageComesFromTheProcess) {
    const auto usage = tarnwick_core::inference::read_memory_usage();
    ASSERT_TRUE(usage.has_value());
    EXPECT_GT(usage->resident_bytes, 0u);
    EXPECT_GE(usage->virtual_bytes, usage->resident_bytes);
}

TEST(SpecialIds, EndOfSequenceFromEveryShape) {
    // A non-negative integer, or a list whose first entry is one, gives that value cut to its low
    // 32 bits (4294967297 gives 1); every other shape falls back to 151643, as does a default
    // TextConfig.
    const std::pair<const char*, std::uint32_t> cases[] = {
        {"[7, 8]", 7},
        {"0", 0},
        {"-1", 151643},
        {"7.0", 151643},
        {"1e3", 151643},
        {"[]", 151643},
        {"[-1, 7]", 151643},
        {"\"7\"", 151643},
        {"true", 151643},
        {"{\"a\":1}", 151643},
        {"4294967297", 1},
        {"[151645, 151643]", 151645},
        {"18446744073709551615", 4294967295u},
    };
    for (const auto& [json, id] : cases) {
        tarnwick_core::config::TextConfig text;
        text.eos_token_id = nlohmann::json::parse(json);
        EXPECT_EQ(tarnwick_core::inference::end_of_sequence_id(text), id) << json;
    }
    EXPECT_EQ(tarnwick_core::inference::end_of_sequence_id(tarnwick_core::config::TextConfig{}), 151643u);
}

}  // namespace
