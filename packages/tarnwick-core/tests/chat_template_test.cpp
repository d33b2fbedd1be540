// The chat template engine: the built-in template's output byte for byte, the system's string
// methods, filter and function, the error texts, and where the template comes from.

#include <tarnwick_core/chat_template/default_template.hpp>
#include <tarnwick_core/chat_template/engine.hpp>
#include <tarnwick_core/chat_template/messages_json.hpp>

#include <tarnwick/json/decode.hpp>

#include "jinja2_oracle.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace tarnwick_core::chat_template {
namespace {

using nlohmann::json;

// Pins the chat template engine to exact output by rendering fixed inputs and comparing whole
// strings. Small helpers build messages as nlohmann JSON and render them through the built-in
// template. Parameterised suites cover turn layouts, assistant and tool rendering, and the error
// texts the template raises. Later tests cover typed records read from JSON text, the added string
// methods, the items filter and raise_exception through tiny templates, and a real model template
// checked against a jinja2 oracle. The last group checks in a temporary directory how
// from_model_dir picks the template source.
const std::string kHeader = "<|im_start|>system\n# Tools\n\nYou have access to the following functions:\n\n<tools>";
// Fixed text the template writes after the closing tools tag; the system_text_after_instructions
// case shows that system content follows it after a blank line, before the system turn is closed.
const std::string kInstructions =
    "\n\nIf you choose to call a function ONLY reply in the following format with NO suffix:\n\n<tool_call>\n<function=example_function_name>\n<parameter=example_parameter_1>\nvalue_1\n</parameter>\n<parameter=example_parameter_2>\nThis is the value for the second parameter\nthat can span\nmultiple lines\n</parameter>\n</function>\n</tool_call>\n\n<IMPORTANT>\nReminder:\n- Function calls MUST follow the specified format: an inner <function=...></function> block must be nested within <tool_call></tool_call> XML tags\n- Required parameters MUST be specified\n- You may provide optional reasoning for your function call in natural language BEFORE the function call, but NOT after\n- If there is no function call available, answer the question like normal with your current knowledge and do not tell the user about function calls\n</IMPORTANT>";
// Generation prompt when thinking is off: the assistant turn opens with an already closed, empty
// think block.
const std::string kNoThink = "<|im_start|>assistant\n<think>\n\n</think>\n\n";
// Generation prompt when thinking is on: only the opening think tag is written, so the block is
// left open.
const std::string kThink = "<|im_start|>assistant\n<think>\n";
// What every image part renders to, whatever its url or type spelling; the tests expect it
// preceded by "Picture N: " because add_vision_id is on.
const std::string kPicture = "<|vision_start|><|image_pad|><|vision_end|>";

// Builds a fresh engine from the built-in template on each call and renders with
// add_generation_prompt fixed to true; a null tools pointer means the template sees tools as
// false, not as an empty list.
tarnwick::Result<std::string> render_default(const json& messages, const json* tools = nullptr, bool thinking = false) {
    return ChatTemplateEngine(std::string(DEFAULT_CHAT_TEMPLATE)).render_values(messages, tools, true, thinking);
}

// On failure this records a non-fatal test failure that shows the error message and first cause,
// then returns an empty string, so the caller's EXPECT_EQ still runs and prints a readable diff.
std::string must_render(const json& messages, const json* tools = nullptr, bool thinking = false) {
    auto out = render_default(messages, tools, thinking);
    EXPECT_TRUE(out.ok()) << (out.ok() ? "" : out.error().message() + ": " + out.error().causes().at(0));
    return out.ok() ? *out : std::string();
}

json user(const json& content) { return {{"role", "user"}, {"content", content}}; }
json text_part(const std::string& t) { return {{"type", "text"}, {"text", t}}; }
// The url is never written out: an image part renders only as the numbered kPicture placeholder.
json image_part() { return {{"type", "image_url"}, {"image_url", {{"url", "data:x"}}}}; }
// Every call gets the id c1, which the tool message in the tools test refers to; arguments may be
// any JSON value, and the template writes an object's keys in sorted order.
json call(const std::string& name, const json& arguments) {
    return {{"id", "c1"}, {"type", "function"}, {"function", {{"name", name}, {"arguments", arguments}}}};
}

// The system text is copied through, the image becomes Picture 1 ahead of the text part, and with
// thinking off the prompt ends in kNoThink.
TEST(DefaultTemplate, SystemTurnAndNumberedPictureWithThinkingOff) {
    const json messages =
        json::array({{{"role", "system"}, {"content", "S"}}, user(json::array({image_part(), text_part("T")}))});
    EXPECT_EQ(must_render(messages),
              "<|im_start|>system\nS<|im_end|>\n<|im_start|>user\nPicture 1: " + kPicture + "T<|im_end|>\n" + kNoThink);
}

TEST(DefaultTemplate, ToolsToolCallAndToolResponseWithThinkingOn) {
    const json tools = json::array({{{"type", "function"},
                                     {"function",
                                      {{"name", "get"},
                                       {"description", "a <b> & c's"},
                                       {"parameters", {{"type", "object"}, {"properties", json::object()}}}}}}});
    const std::string j = R"({"function":{"description":"a \u003cb\u003e \u0026 c\u0027s","name":"get",)"
                          R"("parameters":{"properties":{},"type":"object"}},"type":"function"})";
    // The assistant turn has no content, so only its tool call follows the empty think block; the
    // tool turn is written inside a user turn as a tool_response.
    const json messages = json::array({user("U"),
                                       {{"role", "assistant"}, {"tool_calls", {call("N", {{"q", "x"}})}}},
                                       {{"role", "tool"}, {"content", "R"}, {"tool_call_id", "c1"}}});
    // Thinking on changes only the trailing generation prompt; the earlier assistant turn still
    // gets its empty think block.
    EXPECT_EQ(must_render(messages, &tools, true),
              kHeader + "\n" + j + "\n</tools>" + kInstructions + "<|im_end|>\n" + "<|im_start|>user\nU<|im_end|>\n" +
                  "<|im_start|>assistant\n<think>\n\n</think>\n\n<tool_call>\n<function=N>\n<parameter=q>\nx\n"
                  "</parameter>\n</function>\n</tool_call><|im_end|>\n" +
                  "<|im_start|>user\n<tool_response>\nR\n</tool_response><|im_end|>\n" + kThink);
}

// One rendering case: JSON inputs held as text and parsed when the test runs, with the exact
// expected prompt.
struct PromptCase {
    const char* name;
    const char* messages;  // JSON
    // Null and "[]" differ here: null passes no tools pointer, while "[]" passes an empty list.
    const char* tools;     // JSON, or nullptr for absent
    bool thinking;
    // Held as std::string so expected values can be built by joining the shared constants.
    std::string expected;
};

class DefaultTemplateRenders : public testing::TestWithParam<PromptCase> {};

TEST_P(DefaultTemplateRenders, Exactly) {
    const PromptCase& c = GetParam();
    // The null json is only a placeholder; it lives for the whole test, so the pointer passed
    // below stays valid.
    const json tools = c.tools ? json::parse(c.tools) : json();
    EXPECT_EQ(must_render(json::parse(c.messages), c.tools ? &tools : nullptr, c.thinking), c.expected);
}

// Turn layout: content is trimmed on both ends, including the ideographic space U+3000, and empty
// or missing content gives an empty turn. Picture numbers keep counting across messages and roles
// (1, 2, 3). An empty system message still writes its turn when there are no tools, but adds
// nothing after the instructions when there are tools. A tool whose type is not "function" is
// still listed, and an empty tools list renders like no tools at all.
INSTANTIATE_TEST_SUITE_P(
    Turns, DefaultTemplateRenders,
    testing::Values(
        PromptCase{"single_user", R"([{"role":"user","content":"T"}])", nullptr, false,
                   "<|im_start|>user\nT<|im_end|>\n" + kNoThink},
        PromptCase{"single_user_thinking", R"([{"role":"user","content":"T"}])", nullptr, true,
                   "<|im_start|>user\nT<|im_end|>\n" + kThink},
        PromptCase{
            "content_trimmed_and_empty", R"([{"role":"user","content":" \n T \u3000"},{"role":"user","content":""},
                    {"role":"user"}])",
            nullptr, false,
            "<|im_start|>user\nT<|im_end|>\n<|im_start|>user\n<|im_end|>\n<|im_start|>user\n<|im_end|>\n" + kNoThink},
        PromptCase{
            "pictures_numbered_across_roles",
            R"([{"role":"user","content":[{"type":"text","text":"a"},{"type":"image_url","image_url":{"url":"u"}}]},
                       {"role":"assistant","content":[{"type":"image"}]},
                       {"role":"user","content":[{"type":"image"},{"type":"text","text":"b"}]}])",
            nullptr, false,
            "<|im_start|>user\naPicture 1: " + kPicture + "<|im_end|>\n<|im_start|>assistant\nPicture 2: " + kPicture +
                "<|im_end|>\n<|im_start|>user\nPicture 3: " + kPicture + "b<|im_end|>\n" + kNoThink},
        PromptCase{"empty_system_without_tools", R"([{"role":"system","content":"  "},{"role":"user","content":"u"}])",
                   nullptr, false, "<|im_start|>system\n<|im_end|>\n<|im_start|>user\nu<|im_end|>\n" + kNoThink},
        PromptCase{"empty_system_with_tools", R"([{"role":"system","content":""},{"role":"user","content":"u"}])",
                   R"([{"type":"function","function":{"name":"f"}}])", false,
                   kHeader + "\n" + R"({"function":{"name":"f"},"type":"function"})" + "\n</tools>" + kInstructions +
                       "<|im_end|>\n<|im_start|>user\nu<|im_end|>\n" + kNoThink},
        PromptCase{"system_text_after_instructions",
                   R"([{"role":"system","content":"Be brief."},{"role":"user","content":"u"}])",
                   R"([{"type":"function","function":{"name":"f"}},{"type":"x","function":{"name":"g"}}])", false,
                   kHeader + "\n" + R"({"function":{"name":"f"},"type":"function"})" + "\n" +
                       R"({"function":{"name":"g"},"type":"x"})" + "\n</tools>" + kInstructions +
                       "\n\nBe brief.<|im_end|>\n<|im_start|>user\nu<|im_end|>\n" + kNoThink},
        PromptCase{"empty_tools_list_is_like_none", R"([{"role":"user","content":"u"}])", "[]", false,
                   "<|im_start|>user\nu<|im_end|>\n" + kNoThink}),
    [](const auto& test) { return std::string(test.param.name); });

// Assistant turns: only those after the last real user query get a think block, with reasoning
// trimmed (" R2 " becomes R2); an earlier turn keeps its content alone. Without reasoning_content,
// the text before </think> in the content is dropped and the inner part becomes the reasoning.
// When reasoning_content is given, even as empty text, think tags in the content stay. Argument
// keys are sorted, null renders as none, objects as escaped compact JSON, and floats in full
// decimal form ending .0. A user message that is only a tool_response wrapper is not a query, and
// a leading tool message writes just a newline instead of a user opening.
INSTANTIATE_TEST_SUITE_P(
    Assistant, DefaultTemplateRenders,
    testing::Values(
        PromptCase{
            "reasoning_only_after_last_query",
            R"([{"role":"user","content":"U1"},{"role":"assistant","reasoning_content":"R1","content":"C1"},
                       {"role":"user","content":"U2"},{"role":"assistant","reasoning_content":" R2 ","content":"C2"}])",
            nullptr, false,
            "<|im_start|>user\nU1<|im_end|>\n<|im_start|>assistant\nC1<|im_end|>\n<|im_start|>user\nU2<|im_end|>\n"
            "<|im_start|>assistant\n<think>\nR2\n</think>\n\nC2<|im_end|>\n" +
                kNoThink},
        PromptCase{
            "empty_reasoning_block", R"([{"role":"user","content":"U"},{"role":"assistant","content":"C"}])", nullptr,
            false,
            "<|im_start|>user\nU<|im_end|>\n<|im_start|>assistant\n<think>\n\n</think>\n\nC<|im_end|>\n" + kNoThink},
        PromptCase{
            "think_block_split_from_content",
            R"([{"role":"user","content":"U"},{"role":"assistant","content":"pre<think>\n\n mid \n</think>\n\nC"}])",
            nullptr, false,
            "<|im_start|>user\nU<|im_end|>\n<|im_start|>assistant\n<think>\nmid\n</think>\n\nC<|im_end|>\n" + kNoThink},
        PromptCase{
            "given_reasoning_keeps_think_tags_in_content",
            R"([{"role":"user","content":"U"},{"role":"assistant","reasoning_content":"","content":"<think>x</think>C"}])",
            nullptr, false,
            "<|im_start|>user\nU<|im_end|>\n<|im_start|>assistant\n<think>\n\n</think>\n\n<think>x</think>C<|im_end|>\n" +
                kNoThink},
        PromptCase{
            "tool_calls_with_content_and_argument_values",
            R"([{"role":"user","content":"U"},{"role":"assistant","content":"Let me see.","tool_calls":[
                        {"id":"1","type":"function","function":{"name":"f","arguments":{"b":1,"a":"x","n":null,"o":{"z":[1,"<"],"y":true},"t":false,"r":2.5}}},
                        {"id":"2","type":"function","function":{"name":"g<&>","arguments":{}}}]}])",
            nullptr, false,
            "<|im_start|>user\nU<|im_end|>\n<|im_start|>assistant\n<think>\n\n</think>\n\nLet me see.\n\n<tool_call>\n"
            "<function=f>\n<parameter=a>\nx\n</parameter>\n<parameter=b>\n1\n</parameter>\n<parameter=n>\nnone\n</parameter>\n"
            "<parameter=o>\n{\"y\":true,\"z\":[1,\"\\u003c\"]}\n</parameter>\n<parameter=r>\n2.5\n</parameter>\n"
            "<parameter=t>\nfalse\n</parameter>\n</function>\n</tool_call>\n<tool_call>\n<function=g<&>>\n</function>\n"
            "</tool_call><|im_end|>\n" +
                kNoThink},
        PromptCase{
            "tool_call_floats_in_their_shortest_form",
            R"([{"role":"user","content":"U"},{"role":"assistant","content":"","tool_calls":[
                        {"id":"1","type":"function","function":{"name":"f","arguments":
                         {"a":123456789012345678901,"b":1e23,"c":1e-7,"d":-0.0,"e":3e0}}}]}])",
            nullptr, false,
            "<|im_start|>user\nU<|im_end|>\n<|im_start|>assistant\n<think>\n\n</think>\n\n<tool_call>\n<function=f>\n"
            "<parameter=a>\n123456789012345680000.0\n</parameter>\n<parameter=b>\n100000000000000000000000.0\n</parameter>\n"
            "<parameter=c>\n0.0000001\n</parameter>\n<parameter=d>\n-0.0\n</parameter>\n<parameter=e>\n3.0\n</parameter>\n"
            "</function>\n</tool_call><|im_end|>\n" +
                kNoThink},
        PromptCase{
            "multi_step_tool_use",
            R"([{"role":"user","content":"U"},{"role":"assistant","content":"","tool_calls":[
                        {"id":"1","type":"function","function":{"name":"f","arguments":{}}}]},
                       {"role":"tool","content":"R1"},{"role":"tool","content":"R2"},{"role":"assistant","content":"Done"}])",
            nullptr, true,
            "<|im_start|>user\nU<|im_end|>\n<|im_start|>assistant\n<think>\n\n</think>\n\n<tool_call>\n<function=f>\n"
            "</function>\n</tool_call><|im_end|>\n<|im_start|>user\n<tool_response>\nR1\n</tool_response>\n"
            "<tool_response>\nR2\n</tool_response><|im_end|>\n<|im_start|>assistant\n<think>\n\n</think>\n\nDone<|im_end|>\n" +
                kThink},
        PromptCase{
            "tool_response_wrapper_is_not_the_query",
            R"([{"role":"user","content":"Q"},{"role":"assistant","content":"A"},
                       {"role":"user","content":"<tool_response>r</tool_response>"},{"role":"assistant","content":"B"}])",
            nullptr, false,
            "<|im_start|>user\nQ<|im_end|>\n<|im_start|>assistant\n<think>\n\n</think>\n\nA<|im_end|>\n"
            "<|im_start|>user\n<tool_response>r</tool_response><|im_end|>\n<|im_start|>assistant\n<think>\n\n</think>\n\n"
            "B<|im_end|>\n" +
                kNoThink},
        PromptCase{"tool_first_writes_no_opening", R"([{"role":"tool","content":"R"},{"role":"user","content":"U"}])",
                   nullptr, false,
                   "\n<tool_response>\nR\n</tool_response><|im_end|>\n<|im_start|>user\nU<|im_end|>\n" + kNoThink}),
    [](const auto& test) { return std::string(test.param.name); });

// One failing case: the messages to render and the prefix the single cause must start with.
struct FailureCase {
    const char* name;
    const char* messages;
    const char* cause;  // the engine error's text before its location
};

class DefaultTemplateFails : public testing::TestWithParam<FailureCase> {};

// Each case renders with no tools and must fail with the render error wrapping exactly one cause.
TEST_P(DefaultTemplateFails, WithTheTemplatesMessage) {
    const FailureCase& c = GetParam();
    auto out = render_default(json::parse(c.messages));
    // When the render succeeds unexpectedly, the prompt it produced is printed.
    ASSERT_FALSE(out.ok()) << *out;
    EXPECT_EQ(out.error().message(), "Failed to render chat template");
    ASSERT_EQ(out.error().causes().size(), 1u);
    // rfind with position 0 is a prefix test; the cause must start with the expected text directly
    // followed by the location suffix, whose line number is not checked.
    EXPECT_EQ(out.error().causes()[0].rfind(std::string(c.cause) + " (in chat_template:", 0), 0u)
        << out.error().causes()[0];
}

// The cases show the order of the template's checks: a system image is reported even when there is
// also no user query, roles are case-sensitive ("User" is rejected), and a user message that is
// only a tool_response does not count as a query. Arguments given as JSON text or as null reach
// the items filter and fail there, since it accepts only a mapping.
INSTANTIATE_TEST_SUITE_P(
    Rules, DefaultTemplateFails,
    testing::Values(
        FailureCase{"no_messages", "[]", "invalid operation: No messages provided."},
        FailureCase{"image_in_system",
                    R"([{"role":"system","content":[{"type":"image"}]},{"role":"user","content":"u"}])",
                    "invalid operation: System message cannot contain images."},
        FailureCase{"system_image_before_missing_query", R"([{"role":"system","content":[{"type":"image"}]}])",
                    "invalid operation: System message cannot contain images."},
        FailureCase{"no_user", R"([{"role":"system","content":"s"},{"role":"assistant","content":"a"}])",
                    "invalid operation: No user query found in messages."},
        FailureCase{"only_tool_response_user", R"([{"role":"user","content":" <tool_response>x</tool_response> "}])",
                    "invalid operation: No user query found in messages."},
        FailureCase{"system_second", R"([{"role":"user","content":"u"},{"role":"system","content":"s"}])",
                    "invalid operation: System message must be at the beginning."},
        FailureCase{"unknown_role", R"([{"role":"user","content":"u"},{"role":"User","content":"s"}])",
                    "invalid operation: Unexpected message role."},
        // The records' writer hands a text over only when it is not one JSON object.
        FailureCase{"arguments_as_json_text",
                    R"([{"role":"user","content":"u"},{"role":"assistant","tool_calls":[{"id":"1","type":"function",
                        "function":{"name":"f","arguments":"{\"a\":1}"}}]}])",
                    "invalid operation: items filter requires a mapping"},
        FailureCase{"arguments_null",
                    R"([{"role":"user","content":"u"},{"role":"assistant","tool_calls":[{"id":"1","type":"function",
                        "function":{"name":"f","arguments":null}}]}])",
                    "invalid operation: items filter requires a mapping"}),
    [](const auto& test) { return std::string(test.param.name); });

// ---- from the chat records, as a request brings them ----

template <class T>
std::vector<T> read_records(std::string_view text) {
    // Decodes through the project's typed JSON reader, as a request body would be decoded. On
    // failure it records the error and returns an empty vector, so the test goes on and fails at
    // its own checks.
    auto read = tarnwick::json::read_document<std::vector<T>>(text);
    EXPECT_TRUE(read.ok()) << (read.ok() ? "" : read.error().to_string());
    return read.ok() ? std::move(read).value() : std::vector<T>{};
}

TEST(RenderRecords, WritesTheRecordsForTheTemplate) {
    // Members given out of order and an unknown member: the template sees sorted keys only.
    const auto tools = read_records<Tool>(
        R"([{"function":{"parameters":{"type":"object","properties":{}},"name":"get","description":"d"},"type":"function"}])");
    // These records show that an assistant may have null content, a tool may give its content as a
    // list of text parts (rendered here as plain R), and the user's extra name member does not
    // appear in the output.
    const auto messages = read_records<ChatMessage>(
        R"([{"content":"U","role":"user","name":"ignored"},
            {"role":"assistant","content":null,"tool_calls":[{"type":"function","id":"c1",
              "function":{"arguments":{"q":"x","a":[1,2]},"name":"N"}}]},
            {"role":"tool","content":[{"type":"text","text":"R"}],"tool_call_id":"c1"}])");
    const ChatTemplateEngine engine{std::string(DEFAULT_CHAT_TEMPLATE)};
    // The two true flags give a generation prompt with thinking on, which is why the expected
    // output ends in kThink.
    auto out = engine.render(ChatTemplateInput{std::span<const Tool>(tools), messages, true, true});
    ASSERT_TRUE(out.ok()) << out.error().message() << ": " << out.error().causes().at(0);
    // Argument a is written as compact JSON ([1,2]) and comes before q because the keys are
    // sorted, even though the record lists q first.
    EXPECT_EQ(
        *out,
        kHeader + "\n" +
            R"({"function":{"description":"d","name":"get","parameters":{"properties":{},"type":"object"}},"type":"function"})" +
            "\n</tools>" + kInstructions + "<|im_end|>\n<|im_start|>user\nU<|im_end|>\n" +
            "<|im_start|>assistant\n<think>\n\n</think>\n\n<tool_call>\n<function=N>\n<parameter=a>\n[1,2]\n"
            "</parameter>\n<parameter=q>\nx\n</parameter>\n</function>\n</tool_call><|im_end|>\n" +
            "<|im_start|>user\n<tool_response>\nR\n</tool_response><|im_end|>\n" + kThink);

    // Tools absent and an empty tool list both render without the tools block.
    auto absent =
        engine.render(ChatTemplateInput{std::nullopt, std::span<const ChatMessage>(messages).first(1), true, false});
    // Must outlive the render call below, because the span passed to it points into this vector.
    const std::vector<Tool> none;
    auto empty = engine.render(
        ChatTemplateInput{std::span<const Tool>(none), std::span<const ChatMessage>(messages).first(1), true, false});
    // Both results are checked for success before they are dereferenced below.
    ASSERT_TRUE(absent.ok() && empty.ok());
    EXPECT_EQ(*absent, "<|im_start|>user\nU<|im_end|>\n" + kNoThink);
    EXPECT_EQ(*empty, *absent);
}

// ---- the system's additions, through small templates ----

std::string render_with(const std::string& source, const json& messages = json::array()) {
    auto out = ChatTemplateEngine(source).render_values(messages, nullptr, true, false);
    if (!out) return "ERROR " + out.error().message() + " / " + out.error().causes().at(0);
    return *out;
}

// The expected results follow Python's string methods. split('') yields the code points with an
// empty string at each end, keeping the two-byte é whole. Strip methods with no argument remove
// Unicode whitespace, including U+3000; a string argument is a set of characters, not a suffix, so
// 'abcbcb'.rstrip('bc') leaves abcb. An empty argument strips nothing, and a non-string argument
// such as 1 acts like no argument. A split limit larger than needed changes nothing.
TEST(StringMethods, AnswerTheirTable) {
    const struct {
        const char* source;
        const char* expected;
    } cases[] = {
        {"{{ 'a,b,,c,'.split(',') }}", R"(["a", "b", "", "c", ""])"},
        {"{{ ','.split(',') }}|{{ 'abc'.split('x') }}", R"(["", ""]|["abc"])"},
        {"{{ 'aXYbXY'.split('XY') }}|{{ 'aaa'.split('aa') }}", R"(["a", "b", ""]|["", "a"])"},
        {"{{ 'hé'.split('') }}", R"(["", "h", "é", ""])"},
        {"[{{ 'x\n\n\n'.rstrip('\n') }}][{{ '  x \u3000'.rstrip() }}][{{ '\t x '.lstrip() }}]", "[x][  x][x ]"},
        {"[{{ 'xyx'.lstrip('xy') }}][{{ 'abcbcb'.rstrip('bc') }}][{{ 'xx'.rstrip('') }}][{{ ' x '.rstrip(1) }}]",
         "[x][abcb][xx][ x]"},
        {"{{ 'hello'.startswith('he') }}{{ 'he'.startswith('hello') }}{{ 'hello'.endswith('lo') }}{{ 'é'.endswith('') }}",
         "truefalsetruetrue"},
        {"{{ 'a b'.split(' ', 99) }}", R"(["a", "b"])"},
        {"[{{ '\n\nx\n\n'.strip('\n') }}][{{ ' \u3000x y\t '.strip() }}][{{ 'xyxzyx'.strip('xy') }}][{{ ' x '.strip(1) }}]",
         "[x][x y][xz][x]"},
        {"[{{ 'xx'.strip('') }}][{{ 'x'.strip('x') }}][{{ ''.strip() }}][{{ 'ab'.strip('ba') }}]", "[xx][][][]"},
    };
    // The template source is printed with each mismatch, so a failing row can be found.
    for (const auto& c : cases) EXPECT_EQ(render_with(c.source), c.expected) << c.source;
}

// Every call outside the supported forms gets the same unknown-method error: other method names,
// split or startswith with no argument, endswith with a non-string argument, and calls on a list,
// an undefined value or the messages list. Each time the text says "string has no method",
// whatever the receiver.
TEST(StringMethods, EverythingElseIsAnUnknownMethod) {
    const struct {
        const char* source;
        const char* method;
    } cases[] = {
        {"{{ 'x'.upper() }}", "upper"},
        {"{{ 'x'.title() }}", "title"},
        {"{{ 'x'.split() }}", "split"},
        {"{{ 'x'.startswith() }}", "startswith"},
        {"{{ 'x'.endswith(1) }}", "endswith"},
        {"{{ [1].split(',') }}", "split"},
        {"{{ nothing.startswith('a') }}", "startswith"},
        {"{{ messages.items() }}", "items"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(render_with(c.source),
                  "ERROR Failed to render chat template / unknown method: string has no method named " +
                      std::string(c.method) + " (in chat_template:1)")
            << c.source;
    }
}

TEST(SystemAdditions, ItemsFilterAndRaiseException) {
    // The mapping is given with keys b then a, and items yields them sorted by key, so a=2 comes
    // first.
    EXPECT_EQ(render_with("{% for k, v in messages[0]|items %}{{ k }}={{ v }};{% endfor %}",
                          json::array({{{"b", 1}, {"a", 2}}})),
              "a=2;b=1;");
    // Any value that is not a mapping, including a string or an undefined name, is rejected by the
    // items filter.
    EXPECT_EQ(
        render_with("{{ 'abc'|items }}"),
        "ERROR Failed to render chat template / invalid operation: items filter requires a mapping (in chat_template:1)");
    EXPECT_EQ(
        render_with("{{ nothing|items }}"),
        "ERROR Failed to render chat template / invalid operation: items filter requires a mapping (in chat_template:1)");
    EXPECT_EQ(render_with("{{ messages|items(1) }}"),
              "ERROR Failed to render chat template / too many arguments (in chat_template:1)");
    EXPECT_EQ(render_with("ok\n{{ raise_exception('Bad ' ~ 1) }}"),
              "ERROR Failed to render chat template / invalid operation: Bad 1 (in chat_template:2)");
    // A none argument is written as the word none in the message.
    EXPECT_EQ(render_with("{{ raise_exception(none) }}"),
              "ERROR Failed to render chat template / invalid operation: none (in chat_template:1)");
    EXPECT_EQ(render_with("{{ raise_exception() }}"),
              "ERROR Failed to render chat template / missing argument (in chat_template:1)");
    EXPECT_EQ(render_with("{{ raise_exception('a', 'b') }}"),
              "ERROR Failed to render chat template / too many arguments (in chat_template:1)");
}

// Only the values passed in are visible. With a null tools pointer, tools is false; add_vision_id
// is true although no argument sets it; bos_token renders as empty and is not defined.
TEST(SystemAdditions, ContextHoldsExactlyFiveValues) {
    const std::string source =
        "{{ messages|length }} {{ tools is false }} {{ add_generation_prompt }} {{ enable_thinking }} {{ add_vision_id }} "
        "[{{ bos_token }}]{{ bos_token is defined }}";
    auto absent = ChatTemplateEngine(source).render_values(json::array({1, 2}), nullptr, true, false);
    ASSERT_TRUE(absent.ok());
    EXPECT_EQ(*absent, "2 true true false true []false");
    // An empty tools list reaches the template as a sequence of length 0 that counts as false,
    // unlike the false of absent tools.
    const json none = json::array();
    auto empty = ChatTemplateEngine("{{ tools is sequence }}{{ tools|length }}{% if not tools %}!{% endif %}")
                     .render_values(json::array(), &none, false, true);
    ASSERT_TRUE(empty.ok());
    EXPECT_EQ(*empty, "true0!");
}

TEST(SystemAdditions, SyntaxErrorFailsEveryRenderWithTheCompileMessage) {
    // A template that cannot compile still yields an engine object; the failure shows up when it
    // renders.
    const ChatTemplateEngine engine("{% if %}");
    // Rendering twice shows that the compile error is returned on every render, not only the first
    // one.
    for (int i = 0; i < 2; ++i) {
        auto out = engine.render_values(json::array(), nullptr, true, false);
        ASSERT_FALSE(out.ok());
        EXPECT_EQ(out.error().message(), "Failed to compile chat template");
        EXPECT_EQ(out.error().causes().at(0),
                  "syntax error: unexpected `%}`, expected an expression (in chat_template:1)");
    }
}

// A template nested beyond the engine's limits is answered with the compile or render error.
TEST(SystemAdditions, TooDeepTemplatesFailWithTheEngineMessages) {
    // Ten thousand nested parentheses go past the parser's nesting limit, so compilation fails.
    // The macro below compiles but calls itself without end, so it fails at render with the
    // recursion limit.
    EXPECT_EQ(render_with("{{ " + std::string(10000, '(') + "1" + std::string(10000, ')') + " }}"),
              "ERROR Failed to compile chat template / syntax error: template nested too deeply (in chat_template:1)");
    EXPECT_EQ(
        render_with("{% macro m(k) %}{{ m(k + 1) }}{% endmacro %}{{ m(0) }}"),
        "ERROR Failed to render chat template / invalid operation: recursion limit exceeded (in chat_template:1)");
}

// A prompt is bounded below the engine's own text limit, so that tokenizing it stays cheap.
TEST(SystemAdditions, PromptsBeyondTheLimitAreRefused) {
    // 'x' repeated kMaxPromptBytes times renders exactly at the limit and succeeds. The extra "!"
    // in the second template makes it one byte over (16777217 against 16777216), and that error
    // carries no location suffix.
    const std::string at_limit = std::to_string(kMaxPromptBytes);
    auto fits = ChatTemplateEngine("{{ 'x' * " + at_limit + " }}").render_values(json::array(), nullptr, true, false);
    ASSERT_TRUE(fits.ok());
    EXPECT_EQ(fits->size(), kMaxPromptBytes);
    EXPECT_EQ(render_with("{{ 'x' * " + at_limit + " }}!"),
              "ERROR Failed to render chat template / rendered prompt of 16777217 bytes exceeds the limit of "
              "16777216 bytes");
}

// Rendering twice with the same engine gives Picture 1 both times, so the picture count starts
// again on every render.
TEST(SystemAdditions, NothingCarriesOverBetweenRenders) {
    const ChatTemplateEngine engine{std::string(DEFAULT_CHAT_TEMPLATE)};
    const json messages = json::array({user(json::array({image_part()}))});
    const std::string expected = "<|im_start|>user\nPicture 1: " + kPicture + "<|im_end|>\n" + kNoThink;
    EXPECT_EQ(*engine.render_values(messages, nullptr, true, false), expected);
    EXPECT_EQ(*engine.render_values(messages, nullptr, true, false), expected);
    // An empty template renders as an empty string even when messages are given.
    EXPECT_EQ(*ChatTemplateEngine("").render_values(messages, nullptr, true, false), "");
}

// The real Qwen3 template writes the think block of every assistant turn after the last user query
// through `reasoning_content.strip('\n')`: a tool loop renders as jinja2 renders it.
TEST(Qwen3Template, ToolLoopRendersAsJinja2Does) {
    // The template text comes from the oracle helper; without it the test stops with a hint about
    // how to get it.
    const auto template_text = tarnwick::jinja::oracle::qwen3_chat_template();
    ASSERT_TRUE(template_text) << "the Qwen3 tokenizer_config.json is missing; run scripts/setup";
    const std::string& source = *template_text;
    const json tools =
        json::array({{{"type", "function"},
                      {"function",
                       {{"name", "get_weather"},
                        {"description", "Weather for a city"},
                        {"parameters", {{"type", "object"}, {"properties", {{"city", {{"type", "string"}}}}}}}}}}});
    const json asked = user("Weather in Bern?");
    const json called = {{"role", "assistant"},
                         {"content", "<think>\nI need the tool.\n</think>\n\nLet me check."},
                         {"tool_calls", json::array({call("get_weather", {{"city", "Bern"}})})}};
    const json answered = {{"role", "tool"}, {"content", "{\"temp\": 3}"}};
    // Four conversations: a final answer without reasoning, a final answer whose reasoning_content
    // is wrapped in newlines, a final answer whose content opens a think tag it never closes, and
    // a tool-calling turn with reasoning and empty content, followed by the tool result.
    const json conversations[] = {
        json::array({asked, called, answered, {{"role", "assistant"}, {"content", "It is 3 degrees."}}}),
        json::array({asked,
                     called,
                     answered,
                     {{"role", "assistant"},
                      {"content", "It is 3 degrees."},
                      {"reasoning_content", "\n\nThe tool said 3.\n"}}}),
        json::array({asked, called, answered, {{"role", "assistant"}, {"content", "<think>\nAlmost"}}}),
        json::array({asked,
                     {{"role", "assistant"},
                      {"content", ""},
                      {"reasoning_content", "\nplan\n"},
                      {"tool_calls", json::array({call("get_weather", {{"city", "Bern"}})})}},
                     answered}),
    };
    std::vector<tarnwick::jinja::oracle::OracleCase> cases;
    std::vector<std::string> ours;
    for (const json& messages : conversations) {
        // Each conversation is rendered with thinking off and on, so result i belongs to
        // conversation i / 2, with thinking set when i is odd.
        for (const bool thinking : {false, true}) {
            // A generation prompt is asked for only when the conversation does not end on an
            // assistant turn; here that is only the fourth, which ends on the tool result.
            const bool prompt = messages.back()["role"] != "assistant";
            auto out = ChatTemplateEngine(source).render_values(messages, &tools, prompt, thinking);
            // A failure is stored in the same ERROR form as render_with, so it is compared against
            // the oracle like any output instead of stopping the loop.
            ours.push_back(out ? *out : "ERROR " + out.error().message() + " / " + out.error().causes().at(0));
            // The oracle gets the same five context values the engine sets, including
            // add_vision_id true.
            cases.push_back({source,
                             {{"messages", messages},
                              {"tools", tools},
                              {"add_generation_prompt", prompt},
                              {"enable_thinking", thinking},
                              {"add_vision_id", true}}});
        }
    }
    // All cases go to the oracle in one batch; a size mismatch means it did not run, so the loop
    // below would read past its results.
    const auto expected = tarnwick::jinja::oracle::render_with_jinja2(cases);
    ASSERT_EQ(expected.size(), cases.size()) << "the jinja2 oracle did not run";
    for (std::size_t i = 0; i < cases.size(); ++i) {
        // Each oracle result must hold an output entry; otherwise the whole result is printed.
        ASSERT_TRUE(expected[i].contains("output")) << expected[i].dump();
        EXPECT_EQ(ours[i], expected[i]["output"].get<std::string>()) << cases[i].context["messages"].dump();
    }
    // ours[0] is the first conversation with thinking off; its final answer still gets an empty
    // think block.
    EXPECT_NE(ours[0].find("<think>\n\n</think>\n\nIt is 3 degrees."), std::string::npos) << ours[0];
    // ours[2] is the second conversation with thinking off; the newlines around "The tool said 3."
    // are stripped inside the think block.
    EXPECT_NE(ours[2].find("<think>\nThe tool said 3.\n</think>\n\nIt is 3 degrees."), std::string::npos) << ours[2];
}

// ---- where the template comes from ----

class ModelDir : public testing::Test {
protected:
    // The directory name joins the process id and the test name, so parallel test processes and
    // tests never share a directory. Anything left from an earlier run is removed first.
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() / ("tarnwick-chat-template-" + std::to_string(::getpid()) + "-" +
                                                         testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
    }
    // Removes the directory and everything the test wrote into it.
    void TearDown() override { std::filesystem::remove_all(dir_); }
    void write(const std::string& name, const std::string& content) {
        // Binary mode writes the bytes as given, which the invalid UTF-8 case needs; each call
        // replaces the file.
        std::ofstream(dir_ / name, std::ios::binary) << content;
    }
    std::filesystem::path dir_;
};

TEST_F(ModelDir, PicksTheFirstCandidateThatExists) {
    // An empty model directory loads without error and falls back to the built-in template.
    auto none = ChatTemplateEngine::from_model_dir(dir_);
    ASSERT_TRUE(none.ok());
    EXPECT_EQ(none->template_source(), DEFAULT_CHAT_TEMPLATE);

    const struct {
        const char* config;
        bool uses_default;
    } configs[] = {
        {R"({"chat_template": "from config"})", false},
        {R"({"chat_template": ""})", false},
        {R"({"other": 1})", true},
        {R"({"chat_template": null})", true},
        {R"({"chat_template": [{"name": "default", "template": "x"}]})", true},
        {R"([1, 2])", true},
    };
    // Each row replaces tokenizer_config.json. A string chat_template is used even when empty; a
    // missing key, null, a list of named templates or a top-level array all fall back to the
    // default.
    for (const auto& c : configs) {
        write("tokenizer_config.json", c.config);
        auto engine = ChatTemplateEngine::from_model_dir(dir_);
        ASSERT_TRUE(engine.ok()) << c.config;
        EXPECT_EQ(engine->template_source(), c.uses_default ? std::string(DEFAULT_CHAT_TEMPLATE)
                                                            : json::parse(c.config)["chat_template"].get<std::string>())
            << c.config;
    }

    // An existing chat_template.jinja, even an empty one, is used instead of the built-in default;
    // here tokenizer_config.json still holds the last row's array.
    write("chat_template.jinja", "");
    auto file = ChatTemplateEngine::from_model_dir(dir_);
    ASSERT_TRUE(file.ok());
    EXPECT_EQ(file->template_source(), "");
}

TEST_F(ModelDir, UnreadableCandidatesFailTheLoad) {
    // Malformed JSON fails the whole load, not just this candidate; the parser's text becomes the
    // message, with no causes.
    write("tokenizer_config.json", "{not json");
    auto bad_json = ChatTemplateEngine::from_model_dir(dir_);
    ASSERT_FALSE(bad_json.ok());
    EXPECT_TRUE(bad_json.error().causes().empty());
    EXPECT_EQ(bad_json.error().message(), "key must be a string at line 1 column 2");

    // The \xff byte makes the file invalid UTF-8, which is reported apart from a JSON syntax
    // error.
    write("tokenizer_config.json", "{\"chat_template\": \"x\xff\"}");
    auto bad_utf8 = ChatTemplateEngine::from_model_dir(dir_);
    ASSERT_FALSE(bad_utf8.ok());
    EXPECT_EQ(bad_utf8.error().message(), "stream did not contain valid UTF-8");

    // A directory in place of the template file cannot be read. The error names that path, though
    // tokenizer_config.json still holds the invalid UTF-8 from the step before, and the OS error
    // text is the single cause.
    std::filesystem::create_directory(dir_ / "chat_template.jinja");
    auto directory = ChatTemplateEngine::from_model_dir(dir_);
    ASSERT_FALSE(directory.ok());
    EXPECT_EQ(directory.error().message(),
              "Failed to read chat template: \"" + (dir_ / "chat_template.jinja").string() + "\"");
    EXPECT_EQ(directory.error().causes(), std::vector<std::string>{"Is a directory (os error 21)"});
}

}  // namespace
}  // namespace tarnwick_core::chat_template
