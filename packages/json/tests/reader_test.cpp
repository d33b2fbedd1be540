/*
 * Checks the reader through the Probe record. Each case pins the exact message, path, line and
 * column of a syntax or data error, what is checked in skipped members, the nesting limit, and how
 * positions differ between reading from memory and from a stream. read_text reads a document from
 * memory. read_streamed reads the same document through a Reader over a TrickleStream built with a
 * step. Both reduce the outcome to "ok" or the error text with its path.
 */
#include <tarnwick/json/record.hpp>

#include <json_test_support.hpp>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

struct Probe {
    std::string name;
    std::optional<std::uint64_t> count;
    std::vector<std::string> tags;
    std::optional<nlohmann::json> extra;
    bool flag = false;
};

}  // namespace

template <>
struct tarnwick::json::Record<Probe> {
    static constexpr std::string_view name = "Probe";
    // name and tags must be present. count and extra are optionals, which may be left out of an
    // object, and flag is defaulted. In the sequence form fields go by position, and four or five
    // elements are accepted.
    static constexpr auto fields =
        std::tuple(field("name", &Probe::name), field("count", &Probe::count), field("tags", &Probe::tags),
                   field("extra", &Probe::extra), defaulted("flag", &Probe::flag));
};

namespace {

using tarnwick::json::ErrorKind;

using tarnwick::json::testing::TrickleStream;

std::string read_text(std::string_view document) {
    auto result = tarnwick::json::read_document<Probe>(document);
    return result ? std::string("ok") : result.error().to_string_with_path();
}

std::string read_streamed(const std::string& document, std::size_t step) {
    TrickleStream stream(document, step);
    tarnwick::json::Reader reader(stream);
    auto result = tarnwick::json::read_document<Probe>(reader);
    return result ? std::string("ok") : result.error().to_string_with_path();
}

struct Case {
    std::string document;
    std::string expected;
};

TEST(JsonReader, SyntaxErrorsNameTheFaultAndItsByte) {
    const std::vector<Case> cases = {
        {"", "EOF while parsing a value at line 1 column 0"},
        {"   ", "EOF while parsing a value at line 1 column 3"},
        {"{", "EOF while parsing an object at line 1 column 1"},
        {R"({"name")", "EOF while parsing an object at line 1 column 7"},
        {R"({"name":)", "name: EOF while parsing a value at line 1 column 8"},
        {R"({"name":"ab)", "name: EOF while parsing a string at line 1 column 11"},
        {R"({"name":tru})", "name: expected ident at line 1 column 12"},
        {R"({"name":"a" "tags":[]})", "expected `,` or `}` at line 1 column 13"},
        {R"({"name":"a",})", "trailing comma at line 1 column 13"},
        {R"({1:2})", "key must be a string at line 1 column 2"},
        {R"({"name" 1})", "expected `:` at line 1 column 9"},
        {R"({"name":})", "name: expected value at line 1 column 9"},
        {R"({"name":"a","tags":["a" "b"]})", "tags: expected `,` or `]` at line 1 column 25"},
        {R"({"name":"a","tags":["a",]})", "tags: trailing comma at line 1 column 25"},
        {R"({"name":"a","tags":["a",)", "tags: EOF while parsing a value at line 1 column 24"},
        {R"({"name":"a","tags":["a")", "tags: EOF while parsing a list at line 1 column 23"},
        {R"({"name":"\q"})", "name: invalid escape at line 1 column 11"},
        {R"({"name":"\u12G4"})", "name: invalid escape at line 1 column 15"},
        {R"({"name":"\u12)", "name: EOF while parsing a string at line 1 column 13"},
        {R"({"name":"\uDC00"})", "name: lone leading surrogate in hex escape at line 1 column 15"},
        {R"({"name":"\uD800"})", "name: unexpected end of hex escape at line 1 column 16"},
        {R"({"name":"\uD800\u0041"})", "name: lone leading surrogate in hex escape at line 1 column 21"},
        {"{\"name\":\"a\x01\"}",
         "name: control character (\\u0000-\\u001F) found while parsing a string at line 1 column 11"},
        {"{\"name\":\"\xFF\"}", "name: invalid unicode code point at line 1 column 11"},
        {"{\"name\":\"\xED\xA0\x80\"}", "name: invalid unicode code point at line 1 column 13"},
        {"{\"na\xFFme\":1}", "invalid unicode code point at line 1 column 8"},
        {"{\"name\":\"" + std::string(20, 'a') + "\xC3\x28\"}", "name: invalid unicode code point at line 1 column 32"},
        {"{\"name\":\"" + std::string(20, 'a') + "\xC3\xA9" + std::string(20, 'b') +
             "\xE6\x97\xA5\xF0\x9F\x98\x80\",\"tags\":[]}",
         "ok"},
        {"{\"name\":\"" + std::string(20, 'a') + "\x01\"}",
         "name: control character (\\u0000-\\u001F) found while parsing a string at line 1 column 30"},
        {"{\"name\":\"" + std::string(17, 'a') + "\\q\"}", "name: invalid escape at line 1 column 28"},
        {R"({"name":"a","count":01})", "count: invalid number at line 1 column 22"},
        {R"({"name":"a","count":-})", "count: invalid number at line 1 column 22"},
        {R"({"name":"a","count":1.})", "count: invalid number at line 1 column 23"},
        {R"({"name":"a","count":1e})", "count: invalid number at line 1 column 23"},
        {R"({"name":"a","count":1.5e)", "count: EOF while parsing a value at line 1 column 24"},
        {R"({"name":"a","extra":1e400})", "extra: number out of range at line 1 column 25"},
        {R"({"name":"a","extra":{"k":[1,{"z":x}]}})", "extra.k[1].z: expected value at line 1 column 34"},
        {R"({"name":"a","tags":[],"x":1} 5)", "trailing characters at line 1 column 30"},
        {R"({"name":"a","tags":[]}{})", "trailing characters at line 1 column 23"},
        {"{\n  \"name\": nul\n}", "name: expected ident at line 3 column 0"},
        {"{\n  \"name\": \"a\",\n  \"tags\": [\n    \"x\",\n  ]\n}", "tags: trailing comma at line 5 column 3"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(read_text(c.document), c.expected) << c.document;
    }
}

TEST(JsonReader, SkippedMembersAreCheckedForSyntaxOnly) {
    const std::vector<Case> cases = {
        {"{\"name\":\"a\",\"tags\":[],\"zz\":\"\xFF\\uDC00\"}", "ok"},
        {R"({"name":"a","tags":[],"zz":{"a":[1,{"b":null}],"c":-1.5e-3},"zz":true})", "ok"},
        {R"({"zz":[1,]})", "zz: expected value at line 1 column 10"},
        {R"({"zz":{"a":1,}})", "zz: key must be a string at line 1 column 14"},
        {R"({"zz":{"a" 1}})", "zz: expected `:` at line 1 column 12"},
        {R"({"zz":[1 2]})", "zz: expected `,` or `]` at line 1 column 10"},
        {R"({"zz":[1)", "zz: EOF while parsing a list at line 1 column 8"},
        {R"({"zz":-})", "zz: invalid number at line 1 column 8"},
        {R"({"zz":1e999,"name":"a","tags":[]})", "ok"},
        {R"({"zz":"\x"})", "zz: invalid escape at line 1 column 9"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(read_text(c.document), c.expected) << c.document;
    }
}

TEST(JsonReader, ShapeErrorsSitAtTheLastByteRead) {
    const std::vector<Case> cases = {
        {"{}", "missing field `name` at line 1 column 2"},
        {R"({"name":"a"})", "missing field `tags` at line 1 column 12"},
        {R"({"tags":[],"Name":"a"})", "missing field `name` at line 1 column 22"},
        {R"({"name":"a","name":"b"})", "duplicate field `name` at line 1 column 18"},
        {R"({"name":"a","name" :"b"})", "duplicate field `name` at line 1 column 19"},
        {R"({"count":null,"count":1})", "duplicate field `count` at line 1 column 21"},
        {R"({"n\u0061me":"a","name":"b"})", "duplicate field `name` at line 1 column 23"},
        {R"({"name":null})", "name: invalid type: null, expected a string at line 1 column 12"},
        {R"({"name":5})", "name: invalid type: integer `5`, expected a string at line 1 column 9"},
        {R"({"name":true})", "name: invalid type: boolean `true`, expected a string at line 1 column 12"},
        {R"({"name":[1]})", "name: invalid type: sequence, expected a string at line 1 column 8"},
        {R"({"name":{}})", "name: invalid type: map, expected a string at line 1 column 8"},
        {R"({"name":"a","count":-1,"tags":[]})",
         "count: invalid value: integer `-1`, expected u64 at line 1 column 22"},
        {R"({"name":"a","count":1.0})", "count: invalid type: floating point `1.0`, expected u64 at line 1 column 23"},
        {R"({"name":"a","count":-0})", "count: invalid type: floating point `-0.0`, expected u64 at line 1 column 22"},
        {R"({"name":"a","count":1e3})",
         "count: invalid type: floating point `1000.0`, expected u64 at line 1 column 23"},
        {R"({"name":"a","count":18446744073709551616})",
         "count: invalid type: floating point `1.8446744073709552e19`, expected u64 at line 1 column 40"},
        {R"({"name":"a","count":-9223372036854775808})",
         "count: invalid value: integer `-9223372036854775808`, expected u64 at line 1 column 40"},
        {R"({"name":"a","count":"7"})", R"(count: invalid type: string "7", expected u64 at line 1 column 23)"},
        {R"({"name":"a","count":"q\"b\\c\nd\u00e9\t"})",
         "count: invalid type: string \"q\\\"b\\\\c\\nd\xC3\xA9\\t\", expected u64 at line 1 column 40"},
        {R"({"name":"a","tags":["x",7]})", "tags[1]: invalid type: integer `7`, expected a string at line 1 column 25"},
        {R"({"name":"a","tags":{}})", "tags: invalid type: map, expected a sequence at line 1 column 19"},
        {R"({"name":"a","tags":[],"flag":null})", "flag: invalid type: null, expected a boolean at line 1 column 33"},
        {R"(["a"])", "invalid length 1, expected struct Probe with 5 elements at line 1 column 5"},
        {R"([])", "invalid length 0, expected struct Probe with 5 elements at line 1 column 2"},
        {R"(["a",null,[]])", "invalid length 3, expected struct Probe with 5 elements at line 1 column 13"},
        {R"(["a",null,[],null])", "ok"},
        {R"(["a",null,[],null,true])", "ok"},
        {R"(["a",null,[],null,true,1])", "trailing characters at line 1 column 24"},
        {R"(["a",null,[],null,true,])", "trailing comma at line 1 column 24"},
        {R"(["a",-7])", "[1]: invalid value: integer `-7`, expected u64 at line 1 column 7"},
        {"5", "invalid type: integer `5`, expected struct Probe at line 1 column 1"},
        {R"("x")", R"(invalid type: string "x", expected struct Probe at line 1 column 3)"},
        {"null", "invalid type: null, expected struct Probe at line 1 column 4"},
        {"-2.50", "invalid type: floating point `-2.5`, expected struct Probe at line 1 column 5"},
    };
    // In the sequence form, a short sequence is a data error reported at its `]`. An extra element
    // fails as trailing characters at that element, column 24, because the record ends before it.
    for (const Case& c : cases) {
        EXPECT_EQ(read_text(c.document), c.expected) << c.document;
    }
}

TEST(JsonReader, ReadsEveryFieldKind) {
    // Covers each field kind at once. `Name` differs in case from `name` and is skipped as
    // unknown. The escaped key and the surrogate pair decode. The largest u64 is accepted. extra
    // keeps the later of two `z` members, prints its keys sorted, and keeps unsigned, signed and
    // float number kinds apart.
    auto result = tarnwick::json::read_document<Probe>(
        R"( { "Name":1, "n\u0061me" : "caf\u00e9 \ud83d\ude00", "count": 18446744073709551615,)"
        R"( "tags": ["", "x"], "extra": {"b":[1,-2,2.5e0,null,true],"a":{"z":1,"z":2}}, "flag": true } )");
    ASSERT_TRUE(result) << result.error().to_string();
    EXPECT_EQ(result->name, "caf\xC3\xA9 \xF0\x9F\x98\x80");
    EXPECT_EQ(result->count, 18446744073709551615ull);
    EXPECT_EQ(result->tags, (std::vector<std::string>{"", "x"}));
    ASSERT_TRUE(result->extra);
    EXPECT_EQ(result->extra->dump(), R"({"a":{"z":2},"b":[1,-2,2.5,null,true]})");
    EXPECT_TRUE((*result->extra)["b"][0].is_number_unsigned());
    EXPECT_TRUE((*result->extra)["b"][1].is_number_integer());
    EXPECT_TRUE((*result->extra)["b"][2].is_number_float());
    EXPECT_TRUE(result->flag);

    // An explicit null gives an empty optional, and flag, left out, keeps its default of false.
    auto nulls = tarnwick::json::read_document<Probe>(R"({"name":"","count":null,"tags":[],"extra":null})");
    ASSERT_TRUE(nulls);
    EXPECT_FALSE(nulls->count);
    EXPECT_FALSE(nulls->extra);
    EXPECT_FALSE(nulls->flag);
}

TEST(JsonReader, NestingLimitCountsOnlyWhatIsRead) {
    const std::string prefix = R"({"name":"a","tags":[],"extra":)";
    // nested(d) puts d opening and d closing brackets under the given key. prefix is 30 bytes
    // long, so the failing bracket, the 127th, sits at column 30 + 127 = 157.
    auto nested = [&](int depth, const char* key = "extra") {
        std::string prefix_for_key = R"({"name":"a","tags":[],")" + std::string(key) + "\":";
        return prefix_for_key + std::string(static_cast<std::size_t>(depth), '[') +
               std::string(static_cast<std::size_t>(depth), ']') + "}";
    };
    // 126 levels under extra are read. The 127th fails with a path of 126 `[0]` steps. 5000 levels
    // under an unknown key pass, because skip_value keeps its frames on a stack with no depth
    // limit.
    EXPECT_EQ(read_text(nested(126)), "ok");
    std::string path = "extra";
    for (int i = 0; i < 126; ++i) path += "[0]";
    EXPECT_EQ(read_text(nested(127)),
              path + ": recursion limit exceeded at line 1 column " + std::to_string(prefix.size() + 127));
    EXPECT_EQ(read_text(nested(5000, "skipped")), "ok");
}

TEST(JsonReader, StreamCountsThePeekedByteInPositions) {
    // The same document read from memory and from a stream; a stream has always consumed the byte
    // it looked at, memory has not.
    struct StreamCase {
        std::string document;
        std::string from_memory;
        std::string from_stream;
    };
    // Memory and stream differ by one column where a byte was peeked before a data error: the `[`
    // at 8 against 9, the comma after `-1` at 22 against 23, and the colon after a duplicate key
    // at 19 against 20. Missing fields and trailing characters agree. The 20000-byte string has to
    // be copied across refills and still read as "ok".
    const std::vector<StreamCase> cases = {
        {R"({"name":[1]})", "name: invalid type: sequence, expected a string at line 1 column 8",
         "name: invalid type: sequence, expected a string at line 1 column 9"},
        {R"({"name":"a","count":-1,"tags":[]})", "count: invalid value: integer `-1`, expected u64 at line 1 column 22",
         "count: invalid value: integer `-1`, expected u64 at line 1 column 23"},
        {R"({"name":"a","name" :"b"})", "duplicate field `name` at line 1 column 19",
         "duplicate field `name` at line 1 column 20"},
        {"{}", "missing field `name` at line 1 column 2", "missing field `name` at line 1 column 2"},
        {"{\"name\":\"a\",\n\n \"tags\":[]}  x", "trailing characters at line 3 column 14",
         "trailing characters at line 3 column 14"},
        {"{\"name\":\"a\",\"tags\":[\"" + std::string(20000, 'x') + "\"]}", "ok", "ok"},
    };
    for (const StreamCase& c : cases) {
        EXPECT_EQ(read_text(c.document), c.from_memory) << c.document;
        // The stream result must be the same for every step listed.
        for (std::size_t step : {1u, 3u, 8192u}) {
            EXPECT_EQ(read_streamed(c.document, step), c.from_stream) << c.document << " step " << step;
        }
    }
}

TEST(JsonReader, StreamFailureIsAnIoError) {
    // With a third argument, TrickleStream ends in a read error. The reader reports it as
    // ErrorKind::io, with the stream's message unchanged, instead of a syntax error for the
    // cut-off document.
    TrickleStream stream(R"({"name":"a","tags":[)", 4, "Input/output error (os error 5)");
    tarnwick::json::Reader reader(stream);
    auto result = tarnwick::json::read_document<Probe>(reader);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, ErrorKind::io);
    EXPECT_EQ(result.error().to_string(), "Input/output error (os error 5)");
}

TEST(JsonReader, ErrorKindSeparatesSyntaxFromShape) {
    // Malformed text, trailing characters and an extra sequence element are syntax errors. A
    // missing field, a wrong type and a short sequence are data errors.
    const std::vector<std::pair<std::string, ErrorKind>> cases = {
        {"", ErrorKind::syntax},
        {R"({"name":"a","tags":[]} x)", ErrorKind::syntax},
        {R"(["a",null,[],null,true,1])", ErrorKind::syntax},
        {"{}", ErrorKind::data},
        {R"({"name":1})", ErrorKind::data},
        {R"(["a"])", ErrorKind::data},
    };
    for (const auto& [document, kind] : cases) {
        auto result = tarnwick::json::read_document<Probe>(document);
        ASSERT_FALSE(result) << document;
        EXPECT_EQ(result.error().kind, kind) << document;
    }
}

}  // namespace
