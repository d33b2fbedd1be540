/*
 * Checks how ChatMessage and Tool records are read from JSON by tarnwick::json::read_document and
 * turned into the chat template's value by to_template_value. Success cases compare the dumped
 * template value, where keys come out sorted and null or absent members are dropped. Refusal cases
 * compare the whole error text, including its member path and line and column. A separate group
 * checks that a tool call's string arguments become an object for the template only when the text
 * is one strict JSON object, while the record keeps the arguments as read.
 */
#include <tarnwick_core/chat_template/messages_json.hpp>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace tarnwick_core::chat_template;

template <class T>
std::string read_error(std::string_view text) {
    // Gives "ok" on success, so a case expecting an error text fails visibly when the document is
    // accepted.
    auto result = tarnwick::json::read_document<T>(text);
    return result ? std::string("ok") : result.error().to_string_with_path();
}

// The record read and written back as the chat template sees it.
template <class T>
std::string round_trip(std::string_view text) {
    auto result = tarnwick::json::read_document<T>(text);
    if (!result) return "error: " + result.error().to_string_with_path();
    // dump() prints object keys in sorted order, which is why expected outputs list members
    // alphabetically regardless of input order.
    return to_template_value(*result).dump();
}

struct Case {
    std::string input;
    std::string expected;
};

TEST(ChatMessageJson, ReadsAndWritesWithSortedKeysAndNoAbsentMembers) {
    const std::vector<Case> cases = {
        {R"({"role":"user"})", R"({"role":"user"})"},
        {R"({"role":"user","content":null,"reasoning_content":null,"tool_calls":null,"tool_call_id":null})",
         R"({"role":"user"})"},
        {R"({"Role":"x","name":"n","r\u006fle":"tool","tool_call_id":"c1","content":""})",
         R"({"content":"","role":"tool","tool_call_id":"c1"})"},
        {R"({"role":"assistant","tool_calls":[],"reasoning_content":"why"})",
         R"({"reasoning_content":"why","role":"assistant","tool_calls":[]})"},
        {R"({"tool_calls":[{"type":"function","id":"c","function":{"name":"f","arguments":{"b":1,"a":{"d":2,"c":3}}}}],"role":"assistant"})",
         R"({"role":"assistant","tool_calls":[{"function":{"arguments":{"a":{"c":3,"d":2},"b":1},"name":"f"},"id":"c","type":"function"}]})"},
        {R"({"role":"a","tool_calls":[["c","function",["f",null]]]})",
         R"({"role":"a","tool_calls":[{"function":{"arguments":null,"name":"f"},"id":"c","type":"function"}]})"},
        {R"({"role":"a","tool_calls":[{"id":"","type":"other","function":{"name":"","arguments":"{\"x\": 1}"}}]})",
         R"({"role":"a","tool_calls":[{"function":{"arguments":{"x":1},"name":""},"id":"","type":"other"}]})"},
        {R"({"role":"a","tool_calls":[{"id":"c","type":"f","function":{"name":"f","arguments":{"k":1,"k":2}}}]})",
         R"({"role":"a","tool_calls":[{"function":{"arguments":{"k":2},"name":"f"},"id":"c","type":"f"}]})"},
        {R"(["user","hi",null,null,null])", R"({"content":"hi","role":"user"})"},
        {R"({"role":"user","content":[]})", R"({"content":[],"role":"user"})"},
        {R"({"role":"user","content":[{"type":"text","text":"hi","extra":1},{"text":"after","type":0},)"
         R"({"type":1,"image_url":{"url":"data:x","detail":null}},{"type":"image_url","image_url":["u","high"]},)"
         R"({"type":"image","anything":[1]},["text","t"],["image"],[2],[1,{"url":"v","detail":"low","more":0}]]})",
         R"({"content":[{"text":"hi","type":"text"},{"text":"after","type":"text"},{"image_url":{"url":"data:x"},"type":"image_url"},)"
         R"({"image_url":{"detail":"high","url":"u"},"type":"image_url"},{"type":"image"},{"text":"t","type":"text"},)"
         R"({"type":"image"},{"type":"image"},{"image_url":{"detail":"low","url":"v"},"type":"image_url"}],"role":"user"})"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(round_trip<ChatMessage>(c.input), c.expected) << c.input;
    }
}

// A message holding one tool call whose `arguments` member is `arguments_json` as it stands.
std::string call_message(const std::string& arguments_json) {
    return R"({"role":"assistant","tool_calls":[{"id":"c","type":"function","function":{"name":"f","arguments":)" +
           arguments_json + "}}]}";
}

// What the template sees as the arguments of that call, and whether the record kept what was read.
std::string written_arguments(const std::string& arguments_json) {
    // The record must still hold exactly what was parsed from arguments_json. Any turning of text
    // into an object happens only in to_template_value.
    auto read = tarnwick::json::read_document<ChatMessage>(call_message(arguments_json));
    if (!read) return "error: " + read.error().to_string_with_path();
    const nlohmann::json kept = read->tool_calls->at(0).function.arguments;
    if (kept != nlohmann::json::parse(arguments_json)) return "the record changed: " + kept.dump();
    return to_template_value(*read)["tool_calls"][0]["function"]["arguments"].dump();
}

// Replies write arguments as a JSON text; a client sends that text back.
TEST(ChatMessageJson, ArgumentsTextOfOneObjectIsWrittenAsThatObject) {
    // Each text is one object: the template sees what the same object sent as JSON would give.
    for (const std::string text : {
             R"({"city":"Paris","days":3,"unit":"celsius"})",
             R"({"unit":"celsius","city":"Paris","o":{"z":[1,{"d":null,"c":true}],"a":"<&>"}})",
             " \n\t{\"k\":1,\"k\":\"last\"}\r\n ",
             "{}",
             R"({"max":18446744073709551615,"past":18446744073709551616,"neg":-9223372036854775808,"f":1.0,"e":25E-1,"z":-0})",
             R"({"s":"caf\u00e9 \ud83d\ude00 \"q\" \\ \/ \n","\u0061":1})",
         }) {
        // as_text is text encoded as a JSON string literal. The string form and the object form
        // must give the same template value, and that value must start with an object's brace.
        const std::string as_text = nlohmann::json(text).dump();
        EXPECT_EQ(written_arguments(as_text), written_arguments(text)) << text;
        EXPECT_EQ(written_arguments(as_text).front(), '{') << text;
    }

    // Anything else stays the text it is: not JSON, JSON of another kind, or not as strict as a
    // request body must be.
    const std::string deep = [] {
        // 128 nested levels of {"a": around 0, closed by 128 braces.
        std::string s;
        for (int i = 0; i < 128; ++i) s += R"({"a":)";
        s += "0";
        for (int i = 0; i < 128; ++i) s += "}";
        return s;
    }();
    for (const std::string& text : {
             std::string("city=Paris"),
             std::string(""),
             std::string("   "),
             std::string(R"(["Paris",3])"),
             std::string(R"("{\"city\":\"Paris\"}")"),
             std::string("3"),
             std::string("null"),
             std::string("true"),
             std::string(R"({"a":1} {"b":2})"),
             std::string(R"({"a":1}x)"),
             std::string(R"({"a":1,})"),
             std::string(R"({"a":1)"),
             std::string("{'a':1}"),
             std::string(R"({a:1})"),
             std::string(R"({"a":01})"),
             std::string(R"({"a":NaN})"),
             std::string(R"({"a":1e400})"),
             std::string(R"({"a":"\ud800"})"),
             std::string("{\"a\":\"tab\there\"}"),
             std::string("\xEF\xBB\xBF{\"a\":1}"),
             deep,
         }) {
        // Each of these stays a string. The written value equals the quoted text itself.
        const std::string as_text = nlohmann::json(text).dump();
        EXPECT_EQ(written_arguments(as_text), as_text) << text;
    }
    // The deepest object a request body may hold stands, one level less than the text above.
    const std::string deepest = deep.substr(5, deep.size() - 6);
    // substr(5, size - 6) drops one leading {"a": and one trailing }, leaving 127 levels. Its
    // first ten characters show it became an object.
    EXPECT_EQ(written_arguments(nlohmann::json(deepest).dump()).substr(0, 10), R"({"a":{"a":)");

    // Objects stay objects, and a text inside them stays a text.
    EXPECT_EQ(written_arguments(R"({"q":"{\"a\":1}"})"), R"({"q":"{\"a\":1}"})");
}

// Columns mark where reading stopped. For example, the missing role in the second case is reported
// at column 31, the closing brace of that 31-character text.
TEST(ChatMessageJson, RefusalsCarryTextPositionAndPath) {
    const std::vector<Case> cases = {
        {R"({"role":null})", "role: invalid type: null, expected a string at line 1 column 12"},
        {R"({"content":"x","tool_calls":[]})", "missing field `role` at line 1 column 31"},
        {R"({"Role":"u"})", "missing field `role` at line 1 column 12"},
        {R"({"role":"u","content":null,"content":"x"})", "duplicate field `content` at line 1 column 36"},
        {R"(["user","hi",null,null])",
         "invalid length 4, expected struct ChatMessage with 5 elements at line 1 column 23"},
        {"[]", "invalid length 0, expected struct ChatMessage with 5 elements at line 1 column 2"},
        {R"(["user","hi",null,null,null,null])", "trailing characters at line 1 column 29"},
        {R"({"role":"u","tool_calls":{}})", "tool_calls: invalid type: map, expected a sequence at line 1 column 25"},
        {R"({"role":"u","tool_calls":[{}]})", "tool_calls[0]: missing field `id` at line 1 column 28"},
        {R"({"role":"u","tool_calls":[{"id":"c","type":"t","function":null}]})",
         "tool_calls[0].function: invalid type: null, expected struct FunctionCall at line 1 column 62"},
        {R"({"role":"u","tool_calls":[{"id":"c","type":"t","function":{"name":"f"}}]})",
         "tool_calls[0].function: missing field `arguments` at line 1 column 70"},
        {"5", "invalid type: integer `5`, expected struct ChatMessage at line 1 column 1"},
        {R"({"role":"u","reasoning_content":1})",
         "reasoning_content: invalid type: integer `1`, expected a string at line 1 column 33"},
        {R"({"role":"u","content":nul})", "content: expected ident at line 1 column 26"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(read_error<ChatMessage>(c.input), c.expected) << c.input;
    }
}

TEST(ChatMessageJson, ContentIsAStringOrAListOfAcceptableParts) {
    // Any content that is neither a string nor a list of acceptable parts gets this single
    // untagged-variant error, whatever the inner cause.
    const std::string untagged = "data did not match any variant of untagged enum MessageContent";
    auto refused = [&](const std::string& content) {
        const std::string doc = R"({"role":"u","content":)" + content + "}";
        // With nothing after the content, the reported column is doc.size(), the closing brace's
        // position.
        return read_error<ChatMessage>(doc) ==
               "content: " + untagged + " at line 1 column " + std::to_string(doc.size());
    };
    for (const std::string content : {R"({"text":"x"})",
                                      "5",
                                      "true",
                                      R"([{"type":"text","text":"a"},{"type":"bogus"}])",
                                      R"([{"type":3}])",
                                      R"([{"type":-1}])",
                                      R"([{"type":1.0,"image_url":{"url":"u"}}])",
                                      R"([{"type":"Text","text":"a"}])",
                                      R"([{"type":"image_url","image_url":"http://x/y.png"}])",
                                      R"([{"type":"text"}])",
                                      R"([{"type":"text","type":"text","text":"a"}])",
                                      R"([{"type":"text","text":"a","text":"b"}])",
                                      R"([{"type":"text","text":null}])",
                                      R"([{"image_url":{"url":"u"}}])",
                                      R"([["image",1]])",
                                      "[[]]",
                                      R"([["text"]])",
                                      R"([["text","a","b"]])",
                                      R"(["plain"])",
                                      "[null]",
                                      R"([{"type":"image_url","image_url":{"url":"u","url":"v"}}])",
                                      R"([{"type":"image_url","image_url":{"detail":"low"}}])",
                                      R"([{"type":"image_url","image_url":["u"]}])",
                                      R"([{"type":"image_url","image_url":{"url":"u","detail":5}}])",
                                      R"([{"type":null}])"}) {
        EXPECT_TRUE(refused(content)) << content << " -> "
                                      << read_error<ChatMessage>(R"({"role":"u","content":)" + content + "}");
    }
    // The error sits where the message reader stopped after the content.
    EXPECT_EQ(read_error<ChatMessage>(R"({"role":"u","content":5 , "x":1})"),
              "content: " + untagged + " at line 1 column 24");
    // In the array form the path is the element index, so content is [1].
    EXPECT_EQ(read_error<ChatMessage>(R"(["u",5, null,null,null])"), "[1]: " + untagged + " at line 1 column 8");
    // Syntax errors inside the content are not masked.
    EXPECT_EQ(read_error<ChatMessage>(R"({"role":"u","content":[{"type":"text","text":"a\q"}]})"),
              "content[0].text: invalid escape at line 1 column 49");
}

// type is not limited to "function", since retrieval reads back unchanged. parameters may be any
// JSON value, even a string. The array forms take 2 elements for Tool and 3 for ToolFunction.
TEST(ToolJson, ReadsAndWritesWithSortedKeysAndNoAbsentMembers) {
    const std::vector<Case> cases = {
        {R"({"type":"retrieval","function":{"name":"f"}})", R"({"function":{"name":"f"},"type":"retrieval"})"},
        {R"({"type":"function","function":{"name":"f","description":null,"parameters":null}})",
         R"({"function":{"name":"f"},"type":"function"})"},
        {R"({"function":{"parameters":{"z":1,"a":{"y":[{"q":1,"b":2}],"b":3}},"name":"f","description":"d"},"type":"function"})",
         R"({"function":{"description":"d","name":"f","parameters":{"a":{"b":3,"y":[{"b":2,"q":1}]},"z":1}},"type":"function"})"},
        {R"(["function",["f","d","schema"]])",
         R"({"function":{"description":"d","name":"f","parameters":"schema"},"type":"function"})"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(round_trip<Tool>(c.input), c.expected) << c.input;
    }
    // Here the error for a missing key falls at the document's last column. A wrong array length
    // falls after the closing bracket.
    const std::vector<Case> refusals = {
        {R"({"function":{"name":"f"}})", "missing field `type` at line 1 column 25"},
        {"{}", "missing field `type` at line 1 column 2"},
        {R"({"type":"function"})", "missing field `function` at line 1 column 19"},
        {R"("x")", R"(invalid type: string "x", expected struct Tool at line 1 column 3)"},
        {R"({"type":"function","function":{"description":"d"}})", "function: missing field `name` at line 1 column 49"},
        {R"(["function"])", "invalid length 1, expected struct Tool with 2 elements at line 1 column 12"},
        {R"({"type":"function","function":["f"]})",
         "function: invalid length 1, expected struct ToolFunction with 3 elements at line 1 column 35"},
    };
    for (const Case& c : refusals) {
        EXPECT_EQ(read_error<Tool>(c.input), c.expected) << c.input;
    }
}

}  // namespace
