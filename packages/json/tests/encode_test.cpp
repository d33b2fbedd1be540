/*
 * Checks the text to_json produces for records described by Record specializations and for
 * nlohmann values. Keys come out in the order of the fields tuple. An absent optional is written
 * as null under field and left out under omittable. Written text reads back through read_document
 * and writes out identically, and nlohmann values match their own compact dump.
 */
#include <tarnwick/json/record.hpp>

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace {

struct Part {
    std::string text;
    std::optional<std::string> note;  // left out when absent
};

// Written only: no reader is declared for signed integers.
struct Stamp {
    std::int64_t created = 0;
    std::vector<std::int64_t> marks;
};

struct Sheet {
    std::string title;
    std::optional<std::string> subtitle;  // null when absent
    std::vector<Part> parts;
    std::optional<std::vector<Part>> extra_parts;  // left out when absent
    std::uint32_t count = 0;
    bool draft = false;
    std::optional<float> scale;
    std::optional<nlohmann::json> meta;
};

}  // namespace

template <>
struct tarnwick::json::Record<Part> {
    static constexpr std::string_view name = "Part";
    static constexpr auto fields = std::tuple(field("text", &Part::text), omittable("note", &Part::note));
};

template <>
struct tarnwick::json::Record<Stamp> {
    static constexpr std::string_view name = "Stamp";
    static constexpr auto fields = std::tuple(field("created", &Stamp::created), field("marks", &Stamp::marks));
};

template <>
struct tarnwick::json::Record<Sheet> {
    static constexpr std::string_view name = "Sheet";
    // The order of this tuple is the order of the keys in the output, so the expected strings
    // below depend on it.
    static constexpr auto fields =
        std::tuple(field("title", &Sheet::title), field("subtitle", &Sheet::subtitle), field("parts", &Sheet::parts),
                   omittable("extra_parts", &Sheet::extra_parts), field("count", &Sheet::count),
                   field("draft", &Sheet::draft), field("scale", &Sheet::scale), field("meta", &Sheet::meta));
};

namespace {

using tarnwick::json::to_json;

TEST(JsonRecordWriting, KeysInDeclaredOrderAbsentAsDeclared) {
    Sheet sheet;
    sheet.title = "t\"1\"";
    sheet.parts = {{"a", std::nullopt}, {"b\n", "n"}};
    sheet.count = 4294967295u;
    EXPECT_EQ(to_json(sheet), R"({"title":"t\"1\"","subtitle":null,"parts":[{"text":"a"},{"text":"b\n","note":"n"}],)"
                              R"("count":4294967295,"draft":false,"scale":null,"meta":null})");

    // Only absence is left out: an empty string and an empty vector are still written, as "" and
    // [].
    sheet.subtitle = "";
    sheet.parts.clear();
    sheet.extra_parts = std::vector<Part>{};
    sheet.draft = true;
    sheet.scale = 0.1f;
    // meta lists `z` before `a`, yet the output has `a` first, because nlohmann::json keeps object
    // keys sorted.
    sheet.meta = nlohmann::json{{"z", {1, -2, 2.5, nullptr}}, {"a", {{"k", "v"}}}};
    EXPECT_EQ(to_json(sheet), R"({"title":"t\"1\"","subtitle":"","parts":[],"extra_parts":[],"count":4294967295,)"
                              R"("draft":true,"scale":0.1,"meta":{"a":{"k":"v"},"z":[1,-2,2.5,null]}})");
}

TEST(JsonRecordWriting, SignedIntegersInPlainDecimal) {
    // INT64_MIN is the longest signed value, a sign and 19 digits.
    EXPECT_EQ(to_json(Stamp{-5, {std::numeric_limits<std::int64_t>::min(), 0, 1700000000}}),
              R"({"created":-5,"marks":[-9223372036854775808,0,1700000000]})");
}

TEST(JsonRecordWriting, WrittenRecordsReadBack) {
    Sheet sheet;
    sheet.title = "caf\xC3\xA9 \x01";
    sheet.subtitle = "s";
    sheet.parts = {{"a", "b"}, {"", std::nullopt}};
    sheet.extra_parts = std::vector<Part>{{"x", std::nullopt}};
    sheet.count = 7;
    sheet.scale = -1.5e-7f;
    // meta holds the largest u64, a negative integer, a large double and an escaped NUL, so the
    // round trip has to keep each number's kind and the embedded zero byte.
    sheet.meta = nlohmann::json::parse(R"({"n":[18446744073709551615,-1,1e300,"\u0000"],"o":{}})");
    const std::string text = to_json(sheet);
    auto read = tarnwick::json::read_document<Sheet>(text);
    ASSERT_TRUE(read) << read.error().to_string() << " in " << text;
    EXPECT_EQ(to_json(*read), text);
    // Comparing scale directly checks that the written float text parses back to exactly the same
    // float.
    EXPECT_EQ(read->scale, sheet.scale);
    EXPECT_EQ(read->meta, sheet.meta);
}

TEST(JsonRecordWriting, DynamicValuesMatchTheirOwnCompactDump) {
    // Without floats every byte agrees with nlohmann's dump, object order included.
    const auto sorted =
        nlohmann::json::parse(R"({"b":[1,-2,true,null,"\"q\"\\ /\u007f\u001f\n"],"a":{"y":{},"x":[]}})");
    EXPECT_EQ(to_json(sorted), sorted.dump());
    // ordered_json keeps insertion order, so `message` stays before `type` in both outputs.
    nlohmann::ordered_json ordered;
    ordered["error"]["message"] = "Failed \"x\"\tcaf\xC3\xA9";
    ordered["error"]["type"] = "internal_error";
    EXPECT_EQ(to_json(ordered), ordered.dump());
    EXPECT_EQ(to_json(ordered),
              "{\"error\":{\"message\":\"Failed \\\"x\\\"\\tcaf\xC3\xA9\",\"type\":\"internal_error\"}}");
}

}  // namespace
