// Malformed or unsupported tokenizer.json files are refused with an error that names what is wrong.

#include <tarnwick/tokenizer/tokenizer.hpp>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace tarnwick::tokenizer {
namespace {

// A file around `model`, with `extra` members added to the root object.
std::string file_with(std::string_view model, std::string_view extra = "") {
    // Builds a root object whose members appear in the order `version`, then `extra`, then
    // `model`, so `extra` must end with ", " to stay valid JSON. For example,
    // file_with(R"({"type": "Foo"})") gives {"version": "1.0", "model": {"type": "Foo"}}.
    return std::string(R"({"version": "1.0", )") + std::string(extra) + R"("model": )" + std::string(model) + "}";
}

// A valid WordLevel model whose `unk_token` is in its vocabulary. Tests that only add stages or
// settings through `extra` build on it, so any refusal comes from the added part. Encoding "a"
// with it gives id 0.
constexpr std::string_view kWordLevel = R"({"type": "WordLevel", "vocab": {"a": 0, "<unk>": 1}, "unk_token": "<unk>"})";

TEST(LoadErrors, NameTheComponentAndField) {
    // Copied into a std::string because the case table joins it to string literals with +, which a
    // string_view does not support.
    const std::string word_level(kWordLevel);
    // Each case pairs a whole file with a fragment of the error message it must produce. Matching
    // a fragment lets a case pin down only the component, field or index path it is about.
    const struct {
        std::string json;
        std::string expected;
    } cases[] = {
        {"{", "invalid JSON"},
        {"[]", "must hold a JSON object"},
        {R"({"version": "1.0"})", "missing field `model`"},
        {R"({"version": "2.0", "model": )" + word_level + "}", "unknown tokenizer version \"2.0\""},
        {file_with(R"({"type": "Foo"})"), "unknown model type `Foo`"},
        {file_with(R"({"type": "BPE", "vocab": {"a": "x"}, "merges": []})"), "field `vocab` must map each token"},
        {file_with(R"({"type": "BPE", "vocab": {"a": -1}, "merges": []})"), "field `vocab` must map each token"},
        {file_with(R"({"type": "BPE", "vocab": {"a": 0}, "merges": ["a b"]})"),
         "merge token `b` is not in the vocabulary"},
        {file_with(R"({"type": "BPE", "vocab": {"a": 0, "b": 1}, "merges": [["a", "b"]]})"), "merge token `ab`"},
        {file_with(R"({"type": "BPE", "vocab": {"a": 0}, "merges": ["ab"]})"), "merge 0 `ab` is not two tokens"},
        {file_with(R"({"type": "BPE", "vocab": {"a": 0}, "merges": ["a a a"]})"), "merge 0 `a a a` is not two tokens"},
        {file_with(R"({"type": "BPE", "vocab": {"a": 0, "aa": 1}, "merges": ["a a", ["a", "a"]]})"), "mixes the"},
        {file_with(R"({"type": "BPE", "vocab": {"a": 0}, "merges": [["a"]]})"), "merge 0 must be a pair of tokens"},
        {file_with(R"({"type": "BPE", "vocab": {"a": 0}, "merges": [7]})"), "merge 0 must be a string or a pair"},
        {file_with(R"({"type": "BPE", "vocab": {"a": 0}})"), "model `BPE`: missing field `merges`"},
        {file_with(R"({"type": "BPE", "vocab": {"a": 0}, "merges": [], "dropout": 0.5})"), "`dropout` above 0"},
        {file_with(R"({"type": "BPE", "vocab": {"a": 0}, "merges": [], "dropout": 2})"), "`dropout` must be between"},
        {file_with(R"({"type": "BPE", "vocab": {"a": 0}, "merges": [], "fuse_unk": "yes"})"),
         "model `BPE`: field `fuse_unk` must be a boolean"},
        {file_with(R"({"type": "WordLevel"})"), "model `WordLevel`: missing field `vocab`"},
        {file_with(R"({"type": "Unigram", "vocab": [["a", 0.0]], "unk_id": 3})"), "`unk_id` is not an index"},
        {file_with(R"({"type": "Unigram", "vocab": [["a"]]})"),
         "model `Unigram`: field `vocab` must be an array of [piece, score]"},
        {file_with(word_level, R"("normalizer": 5, )"), "normalizer must be a JSON object"},
        {file_with(word_level, R"("normalizer": {"kind": "NFC"}, )"), "normalizer: missing field `type`"},
        {file_with(word_level, R"("normalizer": {"type": "NFX"}, )"), "unknown normalizer type `NFX`"},
        {file_with(word_level, R"("normalizer": {"type": "Replace", "pattern": {"String": "a"}}, )"),
         "normalizer `Replace`: missing field `content`"},
        {file_with(word_level, R"("normalizer": {"type": "Replace", "pattern": {"Glob": "a"}, "content": ""}, )"),
         "normalizer `Replace`: field `pattern` must be"},
        {file_with(word_level,
                   R"("normalizer": {"type": "Sequence", "normalizers": [{"type": "NFC"}, {"type": "Nope"}]}, )"),
         "normalizer `Sequence`: normalizers[1]: unknown normalizer type `Nope`"},
        {file_with(word_level, R"("normalizer": {"type": "Precompiled", "precompiled_charsmap": "!!"}, )"),
         "field `precompiled_charsmap` must be valid base64"},
        {file_with(word_level,
                   R"("pre_tokenizer": {"type": "Split", "pattern": {"Regex": "(a"}, "behavior": "Isolated"}, )"),
         "pre-tokenizer `Split`: field `pattern`: invalid regex `(a`"},
        {file_with(word_level,
                   R"("pre_tokenizer": {"type": "Split", "pattern": {"String": "a"}, "behavior": "Split"}, )"),
         "pre-tokenizer `Split`: field `behavior` must be one of"},
        {file_with(word_level, R"("pre_tokenizer": {"type": "Metaspace", "replacement": "ab"}, )"),
         "pre-tokenizer `Metaspace`: field `replacement` must be a single character"},
        {file_with(
             word_level,
             R"("pre_tokenizer": {"type": "Metaspace", "replacement": "_", "prepend_scheme": "first", "add_prefix_space": false}, )"),
         "contradicts `prepend_scheme`"},
        {file_with(word_level, R"("pre_tokenizer": {"type": "Sequence"}, )"),
         "pre-tokenizer `Sequence`: missing field `pretokenizers`"},
        {file_with(word_level, R"("pre_tokenizer": {"type": "Sequence", "pretokenizers": {}}, )"),
         "pre-tokenizer `Sequence`: field `pretokenizers` must be an array"},
        {file_with(word_level, R"("pre_tokenizer": {"type": "Whitespace_"}, )"),
         "unknown pre-tokenizer type `Whitespace_`"},
        {file_with(word_level, R"("decoder": [], )"), "decoder must be a JSON object"},
        {file_with(word_level,
                   R"("decoder": {"type": "Sequence", "decoders": [{"type": "Fuse"}, {"type": "Nope"}]}, )"),
         "decoder `Sequence`: decoders[1]: unknown decoder type `Nope`"},
        {file_with(word_level, R"("post_processor": {"type": 3}, )"), "post-processor: field `type` must be a string"},
        {file_with(word_level, R"("post_processor": {"type": "Sequence", "processors": [{}]}, )"),
         "post-processor `Sequence`: processors[0]: post-processor: missing field `type`"},
        {file_with(word_level, R"("post_processor": {"type": "Sequence"}, )"),
         "post-processor `Sequence`: missing field `processors`"},
        {file_with(word_level, R"("post_processor": {"type": "Roberta"}, )"), "unknown post-processor type `Roberta`"},
        {file_with(word_level, R"("decoder": {"type": "Strip", "content": " ", "stop": 1}, )"),
         "decoder `Strip`: missing field `start`"},
        {file_with(word_level, R"("decoder": {"type": "Unknown"}, )"), "unknown decoder type `Unknown`"},
        {file_with(
             word_level,
             R"("post_processor": {"type": "TemplateProcessing", "single": [{"SpecialToken": {"id": "[CLS]", "type_id": 0}}], "special_tokens": {}}, )"),
         "post-processor `TemplateProcessing`: missing special token `[CLS]`"},
        {file_with(word_level,
                   R"("post_processor": {"type": "BertProcessing", "sep": ["[SEP]"], "cls": ["[CLS]", 1]}, )"),
         "post-processor `BertProcessing`: field `sep` must be a [token, id] pair"},
        {file_with(word_level, R"("added_tokens": {}, )"), "field `added_tokens` must be an array"},
        {file_with(word_level, R"("added_tokens": [{"special": true}], )"), "added_tokens[0]: missing field `content`"},
        {file_with(word_level, R"("truncation": {"max_length": 4, "strategy": "Shortest"}, )"),
         "truncation: field `strategy`"},
        {file_with(word_level, R"("truncation": {"strategy": "LongestFirst"}, )"),
         "truncation: missing field `max_length`"},
        {file_with(word_level, R"("padding": {"strategy": {"Fixed": "x"}}, )"), "padding: field `strategy`"},
    };
    // Every case must be refused at load time. The message is searched for the fragment rather
    // than compared exactly.
    for (const auto& c : cases) {
        auto tokenizer = Tokenizer::from_json(c.json);
        // ASSERT_FALSE ends the test at the first file that loads, so error() is only read from a
        // failed result.
        ASSERT_FALSE(tokenizer.ok()) << c.json;
        // On a mismatch the file, the actual message and the expected fragment are all printed, so
        // the failing case can be found in the table.
        EXPECT_NE(tokenizer.error().message().find(c.expected), std::string::npos)
            << "file: " << c.json << "\nerror: " << tokenizer.error().message() << "\nexpected: " << c.expected;
    }
}

// Failures from reading the file itself are passed on with the operating system's wording and
// error code, compared exactly. The same goes for bytes that are not UTF-8.
TEST(LoadErrors, FilesThatCannotBeReadOrAreNotUtf8) {
    const auto missing = Tokenizer::from_file("/nonexistent/tokenizer.json");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().message(), "No such file or directory (os error 2)");
    // TARNWICK_BINARY_DIR names a directory, so opening it as a file gives the directory error
    // rather than a missing-file error.
    const auto folder = Tokenizer::from_file(TARNWICK_BINARY_DIR);
    ASSERT_FALSE(folder.ok());
    EXPECT_EQ(folder.error().message(), "Is a directory (os error 21)");

    const auto path = std::filesystem::path(TARNWICK_BINARY_DIR) / "tokenizer-not-utf8.json";
    // The string is an ordinary literal, not a raw one, so \xff is a real 0xFF byte inside a
    // vocabulary key, and that byte can never appear in UTF-8. The temporary ofstream is flushed
    // and closed at the end of this statement, before from_file reads the path.
    std::ofstream(path, std::ios::binary) << file_with("{\"type\": \"WordLevel\", \"vocab\": {\"\xff\": 0}}");
    const auto invalid = Tokenizer::from_file(path);
    ASSERT_FALSE(invalid.ok());
    EXPECT_EQ(invalid.error().message(), "stream did not contain valid UTF-8");
}

// Each model here loads even though its unknown token is missing; the error is only raised when
// encoding needs that token. WordPiece names `[UNK]` although the file gives no `unk_token`.
// Unigram asks for `unk_id` instead of naming a token.
TEST(EncodeErrors, UnknownTokenMissingFromTheVocabulary) {
    const struct {
        std::string model;
        std::string expected;
    } cases[] = {
        {R"({"type": "WordLevel", "vocab": {"a": 0}, "unk_token": "<unk>"})",
         "WordLevel: the unknown token `<unk>` is not in the vocabulary"},
        {R"({"type": "WordPiece", "vocab": {"a": 0}})",
         "WordPiece: the unknown token `[UNK]` is not in the vocabulary"},
        {R"({"type": "BPE", "vocab": {"a": 0}, "merges": [], "unk_token": "<unk>"})",
         "unknown token `<unk>` is not in the vocabulary"},
        {R"({"type": "Unigram", "vocab": [["a", -1.0]]})", "needs `unk_id`"},
    };
    // Encoding "a" first shows that each tokenizer works for text its vocabulary covers. "ab" then
    // forces the fall back to the unknown token that is absent.
    for (const auto& c : cases) {
        auto tokenizer = Tokenizer::from_json(file_with(c.model));
        ASSERT_TRUE(tokenizer.ok()) << tokenizer.error().message();
        // Dereferencing the result assumes this encode succeeds; the comparison with {0} is what
        // checks it.
        EXPECT_EQ(*tokenizer->encode("a"), std::vector<std::uint32_t>{0}) << c.model;
        auto failed = tokenizer->encode("ab");
        ASSERT_FALSE(failed.ok()) << c.model;
        EXPECT_NE(failed.error().message().find(c.expected), std::string::npos) << failed.error().message();
    }
}

// `depth` Sequence stages of `stage`, each holding the next in its list `key`, around `inner`.
std::string nested_sequence(std::string_view stage, std::string_view key, std::string_view inner, int depth) {
    // The doubled braces in the format string are literal JSON braces, and the same count of "]}"
    // closes each opened level. With depth 2, stage "normalizer", key "normalizers" and inner
    // {"type": "NFC"}, the result is "normalizer": {"type": "Sequence", "normalizers": [{"type":
    // "Sequence", "normalizers": [{"type": "NFC"}]}]}, with a trailing ", " so it fits as `extra`
    // in file_with.
    std::string text;
    for (int i = 0; i < depth; ++i) text += fmt::format(R"({{"type": "Sequence", "{}": [)", key);
    text += inner;
    for (int i = 0; i < depth; ++i) text += "]}";
    return fmt::format(R"("{}": {}, )", stage, text);
}

// Deep nesting once overflowed the stack while the stages were built; the limit is 64 levels.
TEST(LoadErrors, SequenceStagesNestedTooDeeply) {
    // `stage` is the root member, `key` the list field of its Sequence type, and `inner` a leaf
    // that loads on its own. `named` is the spelling used in error messages, which uses hyphens
    // where the member names use underscores.
    const struct {
        const char* stage;
        const char* key;
        const char* inner;
        const char* named;
    } stages[] = {
        {"normalizer", "normalizers", R"({"type": "NFC"})", "normalizer"},
        {"pre_tokenizer", "pretokenizers", R"({"type": "Whitespace"})", "pre-tokenizer"},
        {"post_processor", "processors", R"({"type": "ByteLevel"})", "post-processor"},
        {"decoder", "decoders", R"({"type": "Fuse"})", "decoder"},
    };
    // SCOPED_TRACE tags any failure with the root member being tested, since every stage shares
    // the same assertions.
    for (const auto& stage : stages) {
        SCOPED_TRACE(stage.stage);
        // Exactly 64 levels must load, which fixes the limit as inclusive.
        EXPECT_TRUE(Tokenizer::from_json(file_with(kWordLevel, nested_sequence(stage.stage, stage.key, stage.inner, 64))));
        // 65 is one level past the limit and 12,000 is far past it. Both must give the same exact
        // message naming only the outermost Sequence. There is no "normalizers[0]:" style prefix
        // per level, as nested errors carry elsewhere.
        for (const int depth : {65, 12'000}) {
            const auto refused =
                Tokenizer::from_json(file_with(kWordLevel, nested_sequence(stage.stage, stage.key, stage.inner, depth)));
            ASSERT_FALSE(refused.ok()) << depth;
            EXPECT_EQ(refused.error().message(),
                      fmt::format("{} `Sequence`: field `{}` nests Sequence stages more than 64 levels deep",
                                  stage.named, stage.key));
        }
    }
}

// Steps and settings that would make an encoding larger than any prompt needs fail that encoding,
// before the memory is asked for; the tokenizer stays usable.
TEST(EncodeErrors, GrowthPastTheLimitsFailsTheEncoding) {
    const std::string thousand(1000, 'a');
    // Replaces every "a" with 1000 "a"s, so each step multiplies the length of an all-"a" text by
    // 1000. Doubled braces are literal JSON braces for fmt.
    const std::string grow_a = fmt::format(R"({{"type": "Replace", "pattern": {{"String": "a"}}, "content": "{}"}})", thousand);
    const std::string byte_level = R"({"type": "ByteLevel", "add_prefix_space": false, "use_regex": false})";
    // Joins `count` copies of `step` into one Sequence list, putting the comma only before the
    // second and later copies. With count 2 the list is [step, step].
    const auto chain = [](std::string_view stage, std::string_view key, const std::string& step, int count) {
        std::string steps;
        for (int i = 0; i < count; ++i) steps += (i ? ", " : "") + step;
        return fmt::format(R"("{}": {{"type": "Sequence", "{}": [{}]}}, )", stage, key, steps);
    };
    // For the chain, ten bytes become 10^4, 10^7, then 10^10, so the third step is the first to
    // pass 268435456. A single Replace on 300,000 bytes gives 3×10^8, which is also over. In the
    // ByteLevel chain, two bytes after k passes are 2^(k+1), so the 28th pass reaches 2^29, first
    // passing the 2^28 byte limit. The padding cases use a fixed length of 10^12, a multiple equal
    // to the largest unsigned 64-bit value, and a fixed length one id over the limit before any
    // rounding.
    const struct {
        std::string extra;
        std::string text;
        std::string expected;
    } cases[] = {
        // 10^13 bytes after four steps.
        {chain("normalizer", "normalizers", grow_a, 4), "aaaaaaaaaa",
         "the replacement makes the text longer than the limit of 268435456 bytes"},
        {R"("normalizer": )" + grow_a + ", ", std::string(300'000, 'a'),
         "the replacement makes the text longer than the limit of 268435456 bytes"},
        // Each pass doubles the bytes of a non-ASCII text.
        {chain("pre_tokenizer", "pretokenizers", byte_level, 40), "\xc3\xa9",
         "the pre-tokenizer makes the text longer than the limit of 268435456 bytes"},
        {R"("padding": {"strategy": {"Fixed": 1000000000000}}, )", "a",
         "Padding error: the padded length exceeds the limit of 67108864 ids"},
        {R"("padding": {"strategy": "BatchLongest", "pad_to_multiple_of": 18446744073709551615}, )", "a",
         "Padding error: the padded length exceeds the limit of 67108864 ids"},
        {R"("padding": {"strategy": {"Fixed": 67108865}, "pad_to_multiple_of": 2}, )", "a",
         "Padding error: the padded length exceeds the limit of 67108864 ids"},
    };
    for (const auto& c : cases) {
        // Only the start of `extra` goes into the trace, since the Replace chains hold thousands
        // of characters.
        SCOPED_TRACE(c.extra.substr(0, 160));
        auto tokenizer = Tokenizer::from_json(file_with(kWordLevel, c.extra));
        ASSERT_TRUE(tokenizer.ok()) << tokenizer.error().message();
        // Encoding twice must fail the same way each time, so an encoding that failed leaves
        // nothing behind that changes the next one.
        for (int round = 0; round < 2; ++round) {
            const auto failed = tokenizer->encode(c.text);
            ASSERT_FALSE(failed.ok());
            EXPECT_EQ(failed.error().message(), c.expected);
        }
    }
}

// Lengths under the limit still pad. The single "a" (id 0) is followed by pad_id 1 up to the
// target. Fixed 5 gives 5. Fixed 5 rounded up to a multiple of 4 gives 8. BatchLongest over this
// one encoding of length 1, rounded up to a multiple of 3, gives 3.
TEST(EncodeErrors, PaddingWithinTheLimitsStillPads) {
    const struct {
        std::string padding;
        std::size_t length;
    } cases[] = {
        {R"({"strategy": {"Fixed": 5}, "pad_id": 1})", 5},
        {R"({"strategy": {"Fixed": 5}, "pad_to_multiple_of": 4, "pad_id": 1})", 8},
        {R"({"strategy": "BatchLongest", "pad_to_multiple_of": 3, "pad_id": 1})", 3},
    };
    for (const auto& c : cases) {
        auto tokenizer = Tokenizer::from_json(file_with(kWordLevel, R"("padding": )" + c.padding + ", "));
        ASSERT_TRUE(tokenizer.ok()) << tokenizer.error().message();
        const auto ids = tokenizer->encode("a");
        ASSERT_TRUE(ids.ok()) << ids.error().message();
        ASSERT_EQ(ids->size(), c.length) << c.padding;
        EXPECT_EQ(ids->front(), 0u);
        // When the expected length is 1 there is no padding, so the last id would be the token's
        // own 0.
        EXPECT_EQ(ids->back(), c.length == 1 ? 0u : 1u);
    }
}

TEST(DecodeErrors, GrowthPastTheLimitFailsTheDecoding) {
    // The raw string puts `[\\s\\S]` in the JSON, which JSON unescapes to the regex [\s\S]. That
    // regex matches any character, so each character becomes 1000 "x"s.
    const std::string grow = fmt::format(
        R"({{"type": "Replace", "pattern": {{"Regex": "[\\s\\S]"}}, "content": "{}"}})", std::string(1000, 'x'));
    // Four copies of that decoder run in sequence. Decoding id 0 gives the one-byte "a", which
    // grows to 10^3, 10^6, then 10^9 bytes, so the third stage first passes the 268435456 byte
    // limit.
    auto tokenizer = Tokenizer::from_json(file_with(
        kWordLevel, fmt::format(R"("decoder": {{"type": "Sequence", "decoders": [{0}, {0}, {0}, {0}]}}, )", grow)));
    ASSERT_TRUE(tokenizer.ok()) << tokenizer.error().message();
    const std::uint32_t ids[] = {0};
    // `false` is passed as decode's second argument; the test only needs decode to fail with the
    // length-limit message.
    const auto failed = tokenizer->decode(ids, false);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().message(), "the replacement makes the text longer than the limit of 268435456 bytes");
}

}  // namespace
}  // namespace tarnwick::tokenizer
