#include <tarnwick_server/api/reply_text.hpp>
#include <tarnwick_server/api/thinking_stream_splitter.hpp>

#include <gtest/gtest.h>

namespace {

using namespace tarnwick_server::api;

TEST(SplitThinking, Cases) {
    struct Case {
        const char* output;
        bool thinking;
        std::optional<std::string> reasoning;
        std::string content;
    };
    const Case cases[] = {
        {"<think>\n plan \n</think>\n\n answer \n", true, "plan", "answer"},
        {"no opening</think>rest", true, "no opening", "rest"},
        {"first</think>middle<think>later", true, "first", "middle<think>later"},
        {"</think>\n rest ", true, std::nullopt, "rest"},
        {"<think> \n </think>x", true, std::nullopt, "x"},
        {" <think>cut short by the limit ", true, std::nullopt, " <think>cut short by the limit "},
        {"<think>r</think>a", false, std::nullopt, "<think>r</think>a"},
        {"<think>a</think>b</think>c", true, "a", "b</think>c"},
        // Unicode white space (no-break space, ideographic space) is trimmed too.
        {"<think>\xc2\xa0r\xe3\x80\x80</think>\xe2\x80\x83"
         "a\xe2\x80\xa8",
         true, "r", "a"},
    };
    for (const Case& c : cases) {
        const SplitReply split = split_thinking(c.output, c.thinking);
        EXPECT_EQ(split.reasoning_content, c.reasoning) << c.output;
        EXPECT_EQ(split.content, c.content) << c.output;
    }
}

std::vector<std::pair<std::string, std::string>> calls_of(std::string_view content) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const ParsedToolCall& call : parse_tool_calls(content)) out.emplace_back(call.name, call.arguments);
    return out;
}

using Calls = std::vector<std::pair<std::string, std::string>>;

TEST(ParseToolCalls, RecognisedBlocks) {
    EXPECT_EQ(
        calls_of(
            "<tool_call>\n<function=get_weather>\n<parameter=city>\nParis\n</parameter>\n</function>\n</tool_call>"),
        (Calls{{"get_weather", R"({"city":"Paris"})"}}));
    // Values that parse as JSON keep their kind; the rest are strings; keys come out sorted.
    EXPECT_EQ(
        calls_of("<tool_call><function=f><parameter=z>42</parameter><parameter=b>true</parameter>"
                 "<parameter=n>null</parameter><parameter=q>\"word\"</parameter>"
                 "<parameter=o>{\"y\":1,\"x\":[2]}</parameter><parameter=w>word</parameter>"
                 "<parameter=m>12 apples</parameter><parameter=e> </parameter></tool_call>"),
        (Calls{
            {"f", R"({"b":true,"e":"","m":"12 apples","n":null,"o":{"x":[2],"y":1},"q":"word","w":"word","z":42})"}}));
    // The later of two equal names wins; names are kept exactly as written.
    EXPECT_EQ(calls_of("<tool_call><function= spaced >"
                       "<parameter=a>1</parameter><parameter=a>2</parameter></tool_call>"),
              (Calls{{" spaced ", R"({"a":2})"}}));
    // No parameters at all; two blocks in order.
    EXPECT_EQ(
        calls_of(
            "x<tool_call><function=one></tool_call> y <tool_call><function=two><parameter=k>v</parameter></tool_call>"),
        (Calls{{"one", "{}"}, {"two", R"({"k":"v"})"}}));
}

TEST(ParseToolCalls, MalformedPiecesAreSkipped) {
    EXPECT_EQ(calls_of("<tool_call><function=f><parameter=a>1</parameter>"), Calls{});  // no close
    EXPECT_EQ(calls_of("<tool_call><parameter=a>1</parameter></tool_call>"), Calls{});  // no function
    EXPECT_EQ(calls_of("<tool_call><function=f</tool_call>"), Calls{});                 // name not closed
    // A parameter whose name is not closed before its end marker is dropped, the others stay.
    EXPECT_EQ(calls_of("<tool_call><function=f><parameter=bad</parameter>><parameter=ok>1</parameter></tool_call>"),
              (Calls{{"f", R"({"ok":1})"}}));
    // Text after a value's end marker and parameters after the block's end are ignored.
    EXPECT_EQ(calls_of("<tool_call><function=f><parameter=a>1</parameter>junk</tool_call><parameter=b>2</parameter>"),
              (Calls{{"f", R"({"a":1})"}}));
}

TEST(ParseToolCalls, ValuesNestedTooDeepOrNotJsonStayText) {
    const auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    const auto call_with = [](const std::string& value) {
        return calls_of("<tool_call><function=f><parameter=v>" + value + "</parameter></tool_call>");
    };
    EXPECT_EQ(call_with(nested(100)), (Calls{{"f", R"({"v":)" + nested(100) + "}"}}));
    // Far beyond any sane nesting: kept as the text it is, never read into a value.
    EXPECT_EQ(call_with(nested(100000)), (Calls{{"f", R"({"v":")" + nested(100000) + "\"}"}}));
    EXPECT_EQ(call_with("[1,]"), (Calls{{"f", R"({"v":"[1,]"})"}}));
    EXPECT_EQ(call_with("1e999"), (Calls{{"f", R"({"v":"1e999"})"}}));
    // Bytes that are not UTF-8 are written replaced, not refused.
    EXPECT_EQ(call_with("a\xff"), (Calls{{"f", "{\"v\":\"a\xef\xbf\xbd\"}"}}));
}

// The arguments text is what the client receives: numbers in their written form, strings escaped,
// non-ASCII kept, and bytes that are not UTF-8 replaced (one U+FFFD per maximal ill-formed part).
TEST(ParseToolCalls, ArgumentsTextBytes) {
    const std::pair<std::string, std::string> values[] = {
        {"1e100", "1e+100"},
        {"-1.5E-300", "-1.5e-300"},
        {"1e15", "1e+15"},
        {"1e14", "100000000000000.0"},
        {"1e-5", "1e-05"},
        {"0.0001", "0.0001"},
        {"1E2", "100.0"},
        {"-0.0", "-0.0"},
        {"-0", "-0.0"},
        {"0.1", "0.1"},
        {"5e-324", "5e-324"},
        {"8.48162069870304e18", "8.481620698703041e+18"},  // the digits of today's writer, not the shortest
        {"18446744073709551615", "18446744073709551615"},
        {"18446744073709551616", "1.8446744073709552e+19"},
        {"-9223372036854775808", "-9223372036854775808"},
        {"-9223372036854775809", "-9.223372036854776e+18"},
        {"[1.0,-2,{\"b\":1e300,\"a\":[]}]", "[1.0,-2,{\"a\":[],\"b\":1e+300}]"},
        {R"("q\"b\\s\/n\nt\tb\bf\fr\rc\u0001\u001fd\u007f")", R"("q\"b\\s/n\nt\tb\bf\fr\rc\u0001\u001fd)"
                                                              "\x7f\""},
        {R"("\u00e9\ud83d\ude00\u2028")", "\"\xc3\xa9\xf0\x9f\x98\x80\xe2\x80\xa8\""},
        {"caf\xc3\xa9 \xe6\xa8\xa1\xe5\x9e\x8b", "\"caf\xc3\xa9 \xe6\xa8\xa1\xe5\x9e\x8b\""},
        {"tab\there \"quoted\" back\\slash \x01", R"("tab\there \"quoted\" back\\slash \u0001")"},
        {"cut\xe6\xa8", "\"cut\xef\xbf\xbd\""},
        {"\xe0\x80z", "\"\xef\xbf\xbd\xef\xbf\xbdz\""},
        {"\xed\xa0\x80", "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\""},
        {"\xc0\xaf\xff", "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\""},
    };
    for (const auto& [value, written] : values) {
        EXPECT_EQ(calls_of("<tool_call><function=f><parameter=v>" + value + "</parameter></tool_call>"),
                  (Calls{{"f", R"({"v":)" + written + "}"}}))
            << value;
    }
    // Names are escaped and repaired the same way, and sorted by their bytes as written.
    EXPECT_EQ(calls_of("<tool_call><function=f><parameter=z\xff>1</parameter><parameter=\"q\"\n>2</parameter>"
                       "<parameter=\xc3\xa9>3</parameter></tool_call>"),
              (Calls{{"f", "{\"\\\"q\\\"\\n\":2,\"z\xef\xbf\xbd\":1,\"\xc3\xa9\":3}"}}));
}

TEST(StripToolCalls, RemovesCompleteBlocksOnly) {
    EXPECT_EQ(strip_tool_calls("\n<tool_call>a</tool_call>\n"), "");
    EXPECT_EQ(strip_tool_calls("stray</tool_call> before <tool_call>a</tool_call> after"),
              "stray</tool_call> before  after");
    EXPECT_EQ(strip_tool_calls("one<tool_call>x</tool_call>two<tool_call>unclosed"), "onetwo<tool_call>unclosed");
}

std::vector<std::string> stream(bool thinking, std::initializer_list<std::string_view> pieces) {
    ThinkingStreamSplitter splitter(thinking);
    std::vector<std::string> out;
    for (std::string_view piece : pieces) {
        splitter.push(piece, [&](DeltaKind kind, std::string_view text) {
            out.push_back((kind == DeltaKind::reasoning ? "R:" : "C:") + std::string(text));
        });
    }
    return out;
}

using Deltas = std::vector<std::string>;

TEST(ThinkingStreamSplitter, Rules) {
    EXPECT_EQ(stream(false, {"<think>", "a", "</think>", ""}), (Deltas{"C:<think>", "C:a", "C:</think>", "C:"}));
    EXPECT_EQ(stream(true, {"<think>", "plan", "</think>", "answer"}), (Deltas{"R:plan", "C:answer"}));
    EXPECT_EQ(stream(true, {"lost<think>kept", "again<think>"}), (Deltas{"R:kept", "R:again<think>"}));
    EXPECT_EQ(stream(true, {"<think>r</think>a"}), (Deltas{"R:<think>r", "C:a"}));
    EXPECT_EQ(stream(true, {"a</think>b</think>c", "<think>"}), (Deltas{"R:a", "C:b</think>c", "C:<think>"}));
    EXPECT_EQ(stream(true, {"r1", "", "r2"}), (Deltas{"R:r1", "R:", "R:r2"}));
}

}  // namespace
