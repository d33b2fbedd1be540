/*
 * These tests cover read_chat_completion_request, which reads a chat request either as a JSON
 * object with named fields or as an array of eight positional fields. Fields that are absent take
 * defaults, and an explicit null empties an optional field. A refusal reports its kind, syntax or
 * data, along with the field path and the line and column where reading stopped. The cases cover
 * defaults, every field in both forms, about thirty refusals, and a nesting limit that counts only
 * the levels actually read.
 */
#include <tarnwick_server/types.hpp>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using tarnwick::json::ErrorKind;
using tarnwick_server::types::ChatCompletionRequest;
using tarnwick_server::types::read_chat_completion_request;

TEST(ChatCompletionRequestJson, MissingFieldsTakeTheirDefaults) {
    // The same defaults come from the object form, the array form cut short after two elements,
    // and an array wrapped in white space.
    for (const std::string body : {R"({"model":"m","messages":[]})", R"(["m",[]])", " [ \"m\" , [ ] ] \r\n"}) {
        auto request = read_chat_completion_request(body);
        ASSERT_TRUE(request) << body << ": " << request.error().to_string_with_path();
        EXPECT_EQ(request->model, "m");
        EXPECT_TRUE(request->messages.empty());
        EXPECT_FALSE(request->tools);
        // An absent max_tokens becomes 2048. An explicit null instead leaves it empty, as the
        // nulls case below shows.
        EXPECT_EQ(request->max_tokens, 2048u);
        EXPECT_FALSE(request->stream);
        EXPECT_FALSE(request->enable_thinking);
        EXPECT_FALSE(request->temperature);
        EXPECT_FALSE(request->top_p);
    }
}

TEST(ChatCompletionRequestJson, ReadsEveryField) {
    auto request = read_chat_completion_request(
        R"({"Model":1,"m\u006fdel":"qwen","messages":[{"role":"user","content":"hi"}],"tools":[],)"
        R"("max_tokens":18446744073709551615,"stream":true,"enable_thinking":false,"temperature":1,"top_p":0.1,)"
        R"("skipped":{"deep":[[[[{"x":"\u00e9"}]]]]}})");
    ASSERT_TRUE(request) << request.error().to_string_with_path();
    EXPECT_EQ(request->model, "qwen");
    ASSERT_EQ(request->messages.size(), 1u);
    EXPECT_EQ(request->messages[0].role, "user");
    ASSERT_TRUE(request->tools);
    EXPECT_TRUE(request->tools->empty());
    EXPECT_EQ(request->max_tokens, 18446744073709551615ull);
    EXPECT_TRUE(request->stream);
    EXPECT_EQ(request->enable_thinking, false);
    EXPECT_EQ(request->temperature, 1.0f);
    EXPECT_EQ(request->top_p, 0.1f);

    auto nulls = read_chat_completion_request(
        R"({"model":"m","messages":[],"tools":null,"max_tokens":null,"enable_thinking":null,"temperature":null,"top_p":null})");
    ASSERT_TRUE(nulls);
    EXPECT_FALSE(nulls->tools);
    // Unlike an absent field, an explicit null leaves max_tokens empty rather than 2048.
    EXPECT_FALSE(nulls->max_tokens);
    EXPECT_FALSE(nulls->enable_thinking);
    EXPECT_FALSE(nulls->temperature);

    // The positional order is model, messages, tools, max_tokens, stream, enable_thinking,
    // temperature and top_p. Messages may also be positional arrays. No range check is applied, so
    // a temperature of -2 and a top_p of 300 are both kept.
    auto positional = read_chat_completion_request(R"(["m",[["user",null,null,null,null]],[],0,false,true,-2,3e2])");
    ASSERT_TRUE(positional) << positional.error().to_string_with_path();
    EXPECT_EQ(positional->messages.at(0).role, "user");
    EXPECT_EQ(positional->max_tokens, 0u);
    EXPECT_EQ(positional->enable_thinking, true);
    EXPECT_EQ(positional->temperature, -2.0f);
    EXPECT_EQ(positional->top_p, 300.0f);
}

// Each case pairs a body that must be refused with its expected kind and full message.
struct Refusal {
    std::string body;
    ErrorKind kind;
    std::string text;
};

TEST(ChatCompletionRequestJson, RefusalsGiveKindPathAndPosition) {
    // ok_head is 26 characters. In ,"max_tokens":-1} the value starts at column 41, and the error
    // points at column 42, the value's last character.
    const std::string ok_head = R"({"model":"m","messages":[])";
    const std::vector<Refusal> cases = {
        {"", ErrorKind::syntax, "EOF while parsing a value at line 1 column 0"},
        {"{}", ErrorKind::data, "missing field `model` at line 1 column 2"},
        {R"({"model":"m"})", ErrorKind::data, "missing field `messages` at line 1 column 13"},
        {R"({"Model":"m","messages":[]})", ErrorKind::data, "missing field `model` at line 1 column 27"},
        {R"({"model":null,"messages":[]})", ErrorKind::data,
         "model: invalid type: null, expected a string at line 1 column 13"},
        {R"({"model":"m","messages":null})", ErrorKind::data,
         "messages: invalid type: null, expected a sequence at line 1 column 28"},
        {ok_head + R"(,"max_tokens":-1})", ErrorKind::data,
         "max_tokens: invalid value: integer `-1`, expected usize at line 1 column 42"},
        {ok_head + R"(,"max_tokens":1.0})", ErrorKind::data,
         "max_tokens: invalid type: floating point `1.0`, expected usize at line 1 column 43"},
        {ok_head + R"(,"max_tokens":18446744073709551616})", ErrorKind::data,
         "max_tokens: invalid type: floating point `1.8446744073709552e19`, expected usize at line 1 column 60"},
        {ok_head + R"(,"max_tokens":"10"})", ErrorKind::data,
         R"(max_tokens: invalid type: string "10", expected usize at line 1 column 44)"},
        {ok_head + R"(,"stream":null})", ErrorKind::data,
         "stream: invalid type: null, expected a boolean at line 1 column 40"},
        {ok_head + R"(,"stream":"yes"})", ErrorKind::data,
         R"(stream: invalid type: string "yes", expected a boolean at line 1 column 41)"},
        {ok_head + R"(,"enable_thinking":1})", ErrorKind::data,
         "enable_thinking: invalid type: integer `1`, expected a boolean at line 1 column 46"},
        {ok_head + R"(,"top_p":"0.5"})", ErrorKind::data,
         R"(top_p: invalid type: string "0.5", expected f32 at line 1 column 40)"},
        {ok_head + R"(,"model":"n"})", ErrorKind::data, "duplicate field `model` at line 1 column 34"},
        {ok_head + R"(,"tools":null,"tools":[]})", ErrorKind::data, "duplicate field `tools` at line 1 column 47"},
        {"[]", ErrorKind::data,
         "invalid length 0, expected struct ChatCompletionRequest with 8 elements at line 1 column 2"},
        {R"(["m"])", ErrorKind::data,
         "invalid length 1, expected struct ChatCompletionRequest with 8 elements at line 1 column 5"},
        {R"(["m",[],null,null,false,null,null,null,1])", ErrorKind::syntax, "trailing characters at line 1 column 40"},
        {"5", ErrorKind::data, "invalid type: integer `5`, expected struct ChatCompletionRequest at line 1 column 1"},
        {R"("hello")", ErrorKind::data,
         R"(invalid type: string "hello", expected struct ChatCompletionRequest at line 1 column 7)"},
        {ok_head + "} {}", ErrorKind::syntax, "trailing characters at line 1 column 29"},
        {ok_head + ",}", ErrorKind::syntax, "trailing comma at line 1 column 28"},
        {R"({"model":"m","messages":[{"role":"user","content":7}]})", ErrorKind::data,
         "messages[0].content: data did not match any variant of untagged enum MessageContent at line 1 column 52"},
        {R"({"model":"m","messages":[{"role":"user"},{"role":"user",}]})", ErrorKind::syntax,
         "messages[1].?: trailing comma at line 1 column 57"},
        {R"({"model":"m","messages":[{"role":"user"} {"role":"user"}]})", ErrorKind::syntax,
         "messages: expected `,` or `]` at line 1 column 42"},
        {R"({"model":"m","messages":[],"tools":[{"type":"function","function":{"name":"f"}},{"type":"function"}]})",
         ErrorKind::data, "tools[1]: missing field `function` at line 1 column 99"},
        {R"({"model":"m","messages":[],"tools":[{"type":"function","function":{"name":7}}]})", ErrorKind::data,
         "tools[0].function.name: invalid type: integer `7`, expected a string at line 1 column 75"},
        {"{\n  \"model\": \"m\",\n  \"messages\": [\n    {\"role\": \"user\", \"content\": \"\xC3\x28\"}\n  ]\n}",
         ErrorKind::syntax, "messages[0].content: invalid unicode code point at line 4 column 36"},
    };
    // Both the kind and the whole message, path and position included, must match.
    for (const Refusal& c : cases) {
        auto request = read_chat_completion_request(c.body);
        ASSERT_FALSE(request) << c.body;
        EXPECT_EQ(request.error().kind, c.kind) << c.body;
        EXPECT_EQ(request.error().to_string_with_path(), c.text) << c.body;
    }
}

TEST(ChatCompletionRequestJson, NestingLimitAppliesToWhatIsRead) {
    // Body, tools, tool and function take four levels; parameters may add 123 more.
    auto body_with = [](const std::string& key, int depth) {
        return R"({"model":"m","messages":[],"tools":[{"type":"function","function":{"name":"f",")" + key +
               "\":" + std::string(static_cast<std::size_t>(depth), '[') +
               std::string(static_cast<std::size_t>(depth), ']') + "}}]}";
    };
    // With four levels already used, 123 nested arrays under parameters reach the limit exactly,
    // and one more is refused.
    EXPECT_TRUE(read_chat_completion_request(body_with("parameters", 123)));
    auto deep = read_chat_completion_request(body_with("parameters", 124));
    ASSERT_FALSE(deep);
    EXPECT_EQ(deep.error().kind, ErrorKind::syntax);
    std::string path = "tools[0].function.parameters";
    // The failing bracket sits inside 123 arrays that were already entered, so the path carries
    // 123 [0] steps.
    for (int i = 0; i < 123; ++i) path += "[0]";
    // find gives the 0-based offset of "parameters":, and adding its 13 characters lands on the
    // first bracket. Adding 124 more gives the 1-based column of the 124th bracket, where the
    // limit is crossed.
    const std::size_t column = body_with("parameters", 0).find("\"parameters\":") + 13 + 124;
    EXPECT_EQ(deep.error().to_string_with_path(),
              path + ": recursion limit exceeded at line 1 column " + std::to_string(column));
    // An unknown key's value is skipped without being read, so even 10,000 levels under it stay
    // within the limit.
    EXPECT_TRUE(read_chat_completion_request(body_with("x-vendor", 10000)));
}

}  // namespace
