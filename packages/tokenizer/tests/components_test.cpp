// Each stage alone, and small hand-written tokenizer.json files of every model kind, against the
// reference library.

#include "oracle.hpp"
#include "tokenizer_test_support.hpp"

#include "decoders/decoder.hpp"
#include "normalizers/normalizer.hpp"
#include "post_processors/post_processor.hpp"
#include "pre_tokenizers/pre_tokenizer.hpp"
#include "regex.hpp"

#include <tarnwick/tokenizer/tokenizer.hpp>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <span>

namespace tarnwick::tokenizer {
namespace {

using nlohmann::json;
using testing::ask_oracle;
using testing::OracleLibrary;
using testing::OracleRequest;
using testing::read_file;

// Hand-written tokenizer.json files that the fixture and limit tests load by name.
const std::filesystem::path kFixtures = testing::fixtures_dir();

// The shared corpus, plus short texts that test edges: lone and spaced words, runs of spaces, a
// combining accent, runs of hyphens, digits around letters, and text already marked with ▁. The
// last text holds regex metacharacters, which a Split String pattern below must match literally.
std::vector<std::string> corpus() {
    std::vector<std::string> texts = testing::corpus();
    texts.insert(texts.end(), {"x", " x", "x ", "  x  y  ", "a\u0301", "a-b--c---d", "123abc456", "▁already▁marked",
                               "ABBA CAB", "1(.*)+ [x]{2}|^$#&-~\\2(.*)+ [x]{2}|^$#&-~\\"});
    return texts;
}

// A tokenizer.json holding one stage around a trivial model, for asking the reference about that stage.
std::string holder(std::string_view stage, const json& component) {
    // The reference is only asked to load a whole file, so one stage is placed into a file around
    // a one-word WordLevel model.
    json file = {{"version", "1.0"},
                 {"added_tokens", json::array()},
                 {"model", {{"type", "WordLevel"}, {"vocab", {{"<unk>", 0}}}, {"unk_token", "<unk>"}}}};
    // Adds or replaces the member for the stage under test, for example "decoder".
    file[std::string(stage)] = component;
    return file.dump();
}

TEST(Normalizers, RewriteTextLikeTheReference) {
    const std::vector<std::string> texts = corpus();
    const std::vector<std::string> table = {
        R"({"type": "NFC"})",
        R"({"type": "NFD"})",
        R"({"type": "NFKC"})",
        R"({"type": "NFKD"})",
        R"({"type": "Lowercase"})",
        R"({"type": "Strip", "strip_left": true, "strip_right": true})",
        R"({"type": "Strip", "strip_left": false, "strip_right": true})",
        R"({"type": "Sequence", "normalizers": [{"type": "NFKD"}, {"type": "StripAccents"}]})",
        R"({"type": "Replace", "pattern": {"String": "  "}, "content": "_"})",
        R"({"type": "Replace", "pattern": {"Regex": "\\s+"}, "content": " "})",
        R"({"type": "Replace", "pattern": {"Regex": "x*"}, "content": "-"})",
        R"({"type": "Prepend", "prepend": "▁"})",
        R"({"type": "BertNormalizer", "clean_text": true, "handle_chinese_chars": true, "strip_accents": null, "lowercase": true})",
        R"({"type": "BertNormalizer", "clean_text": false, "handle_chinese_chars": false, "strip_accents": true, "lowercase": false})",
        // Two rules, "A" to "a" and "B" to "bee", as a compiled double-array trie.
        R"({"type": "Precompiled", "precompiled_charsmap": "AAgAAAAEAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAABBBQAAAAAAgAIAAIBCBQAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAYQBiZWUA"})",
    };
    // Each configuration is built both here and by the reference, and both normalize every corpus
    // text.
    for (const auto& config : table) {
        SCOPED_TRACE(config);
        auto normalizer = make_normalizer(json::parse(config));
        ASSERT_TRUE(normalizer.ok()) << normalizer.error().message();
        // The reference loads the holder file and returns one normalized string per text.
        const auto answer =
            ask_oracle({.tokenizer_json = holder("normalizer", json::parse(config)), .normalize = texts});
        // A short answer means the reference refused the file, and load_error shows why.
        ASSERT_EQ(answer.normalized.size(), texts.size()) << answer.load_error.value_or("");
        for (std::size_t i = 0; i < texts.size(); ++i) {
            // normalize rewrites its argument in place, so each text is copied first.
            std::string text = texts[i];
            ASSERT_TRUE((*normalizer)->normalize(text).ok());
            EXPECT_EQ(text, answer.normalized[i]) << "text: " << json(texts[i]).dump();
        }
    }
}

// The greedy repeat that ends an alternative needs no backtracking; everything else stays.
TEST(Regex, TailRepeatsBecomePossessive) {
    // Each case gives a pattern and the text that without_tail_backtracking must return for it.
    const struct {
        const char* pattern;
        const char* lean;
    } cases[] = {
        {R"(\p{L}+)", R"(\p{L}++)"},
        {R"('s|[^\r\n\p{L}\p{N}]?\p{L}+|\p{N}| ?[^\s\p{L}\p{N}]+[\r\n]*|\s*[\r\n]+|\s+(?!\S)|\s+)",
         R"('s|[^\r\n\p{L}\p{N}]?\p{L}++|\p{N}| ?[^\s\p{L}\p{N}]+[\r\n]*+|\s*[\r\n]++|\s+(?!\S)|\s++)"},
        {R"((?i:a+|b+))", R"((?i:a+|b+))"},   // inside a group the repeat may be followed
        {R"((a|b)+)", R"((a|b)++)"},
        {R"(a++|a+?|a*+|a?)", R"(a++|a+?|a*+|a?)"},  // possessive, lazy, or `?` already
        {R"(a{2,}+|a{3})", R"(a{2,}+|a{3})"},
        {R"(\++|\\+|\+)", R"(\+++|\\++|\+)"},  // escaped characters are atoms
        {R"([+*]|[]+]|[^]*]|[a[+]])", R"([+*]|[]+]|[^]*]|[a[+]])"},  // and so are members of a class
        {R"(x{a}+)", R"(x{a}++)"},                                    // a brace that is no repeat is literal
        {R"((?x) a+ # comment)", R"((?x) a+ # comment)"},              // extended mode is left alone
        {R"(a+|)", R"(a++|)"},
        {"", ""},
    };
    // The pattern is printed on failure so the failing case can be identified.
    for (const auto& c : cases) EXPECT_EQ(without_tail_backtracking(c.pattern), c.lean) << c.pattern;
}

// Each pre-tokenizer cuts every corpus text, and the piece texts are compared with the reference's
// pieces.
TEST(PreTokenizers, CutTextLikeTheReference) {
    const std::vector<std::string> texts = corpus();
    const std::vector<std::string> table = {
        R"({"type": "ByteLevel", "add_prefix_space": true, "trim_offsets": true, "use_regex": true})",
        R"({"type": "ByteLevel", "add_prefix_space": false, "trim_offsets": true, "use_regex": true})",
        R"({"type": "ByteLevel", "add_prefix_space": true, "trim_offsets": false, "use_regex": false})",
        R"({"type": "Split", "pattern": {"Regex": "\\s+"}, "behavior": "Removed", "invert": false})",
        R"({"type": "Split", "pattern": {"Regex": "\\s+"}, "behavior": "Isolated", "invert": false})",
        R"({"type": "Split", "pattern": {"Regex": "\\s+"}, "behavior": "MergedWithPrevious", "invert": false})",
        R"({"type": "Split", "pattern": {"Regex": "\\s+"}, "behavior": "MergedWithNext", "invert": false})",
        R"({"type": "Split", "pattern": {"Regex": "\\s"}, "behavior": "Contiguous", "invert": false})",
        R"({"type": "Split", "pattern": {"Regex": "\\p{L}+"}, "behavior": "Removed", "invert": true})",
        R"({"type": "Split", "pattern": {"Regex": "\\p{N}"}, "behavior": "MergedWithNext", "invert": true})",
        R"({"type": "Split", "pattern": {"Regex": "x*"}, "behavior": "MergedWithPrevious", "invert": false})",
        R"({"type": "Split", "pattern": {"String": "-"}, "behavior": "Contiguous", "invert": false})",
        R"({"type": "Split", "pattern": {"String": "a."}, "behavior": "Isolated", "invert": false})",
        R"({"type": "Split", "pattern": {"String": "(.*)+ [x]{2}|^$#&-~\\"}, "behavior": "Removed", "invert": false})",
        R"({"type": "Metaspace", "replacement": "▁", "prepend_scheme": "always", "split": true})",
        R"({"type": "Metaspace", "replacement": "▁", "prepend_scheme": "first", "split": true})",
        R"({"type": "Metaspace", "replacement": "▁", "prepend_scheme": "never", "split": false})",
        R"({"type": "Metaspace", "replacement": "_", "add_prefix_space": true})",
        R"({"type": "Whitespace"})",
        R"({"type": "WhitespaceSplit"})",
        R"({"type": "Punctuation"})",
        R"({"type": "Punctuation", "behavior": "Contiguous"})",
        R"({"type": "Digits", "individual_digits": true})",
        R"({"type": "Digits", "individual_digits": false})",
        R"({"type": "BertPreTokenizer"})",
        R"({"type": "UnicodeScripts"})",
        R"({"type": "CharDelimiterSplit", "delimiter": "a"})",
        R"({"type": "Sequence", "pretokenizers": [{"type": "WhitespaceSplit"}, {"type": "Digits", "individual_digits": true}, {"type": "Metaspace", "replacement": "▁", "prepend_scheme": "first", "split": true}]})",
    };
    for (const auto& config : table) {
        SCOPED_TRACE(config);
        auto pre_tokenizer = make_pre_tokenizer(json::parse(config));
        ASSERT_TRUE(pre_tokenizer.ok()) << pre_tokenizer.error().message();
        // The reference returns one list of piece strings for each text.
        const auto answer =
            ask_oracle({.tokenizer_json = holder("pre_tokenizer", json::parse(config)), .pre_tokenize = texts});
        ASSERT_EQ(answer.pre_tokenized.size(), texts.size()) << answer.load_error.value_or("");
        for (std::size_t i = 0; i < texts.size(); ++i) {
            // Each text starts as a fresh PreTokenized, so one text's cuts never carry over to the
            // next.
            PreTokenized text(texts[i]);
            ASSERT_TRUE((*pre_tokenizer)->pre_tokenize(text).ok());
            std::vector<std::string> pieces;
            // Only the piece texts are compared, not their offsets.
            for (const Piece& piece : text.pieces()) pieces.emplace_back(text.view(piece));
            EXPECT_EQ(pieces, answer.pre_tokenized[i]) << "text: " << json(texts[i]).dump();
        }
    }
}

TEST(Decoders, JoinTokensLikeTheReference) {
    // Token lists include an empty list, byte-level symbols, <0x..> byte tokens (some malformed),
    // WordPiece ## pieces, </w> suffixes, CTC padding and delimiters, and ▁ or space runs at the
    // edges.
    const std::vector<std::vector<std::string>> token_lists = {
        {},
        {"Hello", "Ġworld", "!", "Ċ"},
        {"ä½ł", "å¥", "½"},
        {"å¥"},
        {"▁Hello", "▁world", "<0xE4>", "<0xBD>", "<0xA0>", "<0x0A>", "x"},
        {"<0xFF>", "a", "<0xE4>", "<0x41>", "<0xZZ>", "<0x4>"},
        {"walk", "##ing", "the", "do", "not", "go", "n't", "'s", ".", "?", "##"},
        {"hello</w>", "wor", "ld</w>", "x</w>y</w>"},
        {"<pad>", "h", "h", "e", "|", "l", "l", "<pad>", "l", "o", "|", "|", "w"},
        {"▁", "▁▁a", "b▁"},
        {"  x  ", " ", "y "},
    };
    // Each decoder kind alone, then a Sequence that chains Replace, ByteFallback, Fuse and Strip.
    const std::vector<std::string> table = {
        R"({"type": "ByteLevel", "add_prefix_space": true, "trim_offsets": true, "use_regex": true})",
        R"({"type": "Metaspace", "replacement": "▁", "prepend_scheme": "always", "split": true})",
        R"({"type": "Metaspace", "replacement": "▁", "prepend_scheme": "never", "split": true})",
        R"({"type": "WordPiece", "prefix": "##", "cleanup": true})",
        R"({"type": "WordPiece", "prefix": "##", "cleanup": false})",
        R"({"type": "BPEDecoder", "suffix": "</w>"})",
        R"({"type": "ByteFallback"})",
        R"({"type": "Fuse"})",
        R"({"type": "Strip", "content": " ", "start": 1, "stop": 0})",
        R"({"type": "Replace", "pattern": {"String": "▁"}, "content": " "})",
        R"({"type": "Replace", "pattern": {"Regex": "l+"}, "content": "L"})",
        R"({"type": "CTC", "pad_token": "<pad>", "word_delimiter_token": "|", "cleanup": true})",
        R"({"type": "Sequence", "decoders": [{"type": "Replace", "pattern": {"String": "▁"}, "content": " "}, {"type": "ByteFallback"}, {"type": "Fuse"}, {"type": "Strip", "content": " ", "start": 1, "stop": 0}]})",
    };
    for (const auto& config : table) {
        SCOPED_TRACE(config);
        auto decoder = make_decoder(json::parse(config));
        ASSERT_TRUE(decoder.ok()) << decoder.error().message();
        const auto answer =
            ask_oracle({.tokenizer_json = holder("decoder", json::parse(config)), .decode_tokens = token_lists});
        ASSERT_EQ(answer.decoded.size(), token_lists.size()) << answer.load_error.value_or("");
        for (std::size_t i = 0; i < token_lists.size(); ++i) {
            std::vector<std::string> tokens = token_lists[i];
            // decode_chain rewrites the list in place. Its output is joined with no separator and
            // compared with the reference's decoded text.
            ASSERT_TRUE((*decoder)->decode_chain(tokens).ok());
            std::string text;
            for (const auto& token : tokens) text += token;
            EXPECT_EQ(text, answer.decoded[i]) << "tokens: " << json(token_lists[i]).dump();
        }
    }
}

// Without the reference: "xax" loses one x at each end and gives "a". "xxxxxxxa" loses three
// leading x and keeps the trailing "a", giving "xxxxa".
TEST(Decoders, StripStopsAtTheOtherEnd) {
    // Asking for more than a token holds leaves it empty instead of cutting past its start.
    auto decoder = make_decoder(json::parse(R"({"type": "Strip", "content": "x", "start": 3, "stop": 3})"));
    ASSERT_TRUE(decoder.ok());
    std::vector<std::string> tokens = {"x", "xx", "xax", "", "xxxxxxxa"};
    ASSERT_TRUE((*decoder)->decode_chain(tokens).ok());
    EXPECT_EQ(tokens, (std::vector<std::string>{"", "", "a", "", "xxxxa"}));
}

// Every hand-written tokenizer.json: the texts encoded, and every id decoded alone.
class Fixture : public ::testing::TestWithParam<const char*> {};

// The same test runs once for each fixture file named in the instantiation below.
TEST_P(Fixture, EncodesAndDecodesLikeTheReference) {
    const auto path = kFixtures / GetParam();
    auto tokenizer = Tokenizer::from_file(path);
    ASSERT_TRUE(tokenizer.ok()) << tokenizer.error().message();
    std::vector<std::string> texts = corpus();
    // Extra texts exercise added tokens in many spots, case variants of them, CJK text, ▁ at the
    // start, and unknown words.
    texts.insert(texts.end(),
                 {
                     "The quick brown fox jumped over the lazy dogs. Unaffable! Don't",
                     "cafe\u0301 naïve 你好 12 123",
                     "the cat sat on the mat and the dog",
                     "the    cat",
                     "hello world  abc abd ab",
                     "\xE2\x96\x81hello",
                     "<s>hello</s> world<unk>",
                     "hello wor ld wo helo ab abab",
                     "[CLS] the [SEP] [MASK]",
                     "<|special|>the cat<|special|>x[word] a[word] [word]b  <left>  and  <right>  then <both> ok",
                     "HELLO hello HeLLo <|SPECIAL|> the theta",
                     "[word]",
                     "x<left>",
                     "<right>",
                     "the cat sat",
                     "▁the cat  sats",
                     "你好你 ca t",
                     "a你好ÿb你好ÿ",
                 });
    // Ids from two separate ranges, each decoded alone.
    std::vector<std::uint32_t> ids;
    for (std::uint32_t id = 0; id < 600; ++id) ids.push_back(id);
    for (std::uint32_t id = 1000; id < 1030; ++id) ids.push_back(id);

    // One reference call returns the encodings, the single-id pieces, and any load error.
    const auto answer = ask_oracle({.tokenizer = path, .texts = texts, .decode_ids = ids});
    ASSERT_EQ(answer.encodings.size(), texts.size()) << answer.load_error.value_or("");
    for (std::size_t i = 0; i < texts.size(); ++i) {
        auto encoded = tokenizer->encode(texts[i]);
        // An object in place of an id array means the reference refused the text, so this side
        // must refuse it too.
        if (answer.encodings[i].is_object()) {
            EXPECT_FALSE(encoded.ok()) << "text: " << json(texts[i]).dump()
                                       << " reference: " << answer.encodings[i].dump();
            continue;
        }
        ASSERT_TRUE(encoded.ok()) << encoded.error().message() << " text: " << json(texts[i]).dump();
        // Converting the ids to JSON lets the comparison run directly against the reference's
        // array.
        EXPECT_EQ(json(*encoded), answer.encodings[i]) << "text: " << json(texts[i]).dump();
    }
    ASSERT_EQ(answer.pieces.size(), ids.size());
    for (std::size_t i = 0; i < ids.size(); ++i) {
        const std::uint32_t one[] = {ids[i]};
        // Special tokens are skipped here, matching the reference request.
        auto piece = tokenizer->decode(one, true);
        ASSERT_TRUE(piece.ok()) << piece.error().message();
        EXPECT_EQ(*piece, answer.pieces[i]) << "id " << ids[i];
    }
}

INSTANTIATE_TEST_SUITE_P(HandWritten, Fixture,
                         ::testing::Values("word_piece.json", "word_level.json", "unigram.json",
                                           "bpe_byte_fallback.json", "bpe_subword.json", "added_tokens.json"),
                         [](const auto& test) {
                             // Names each instance by the file stem, so "word_piece.json" runs as
                             // "word_piece".
                             std::string name = test.param;
                             return name.substr(0, name.find('.'));
                         });

// Each row puts one post-processor into the WordPiece fixture. The first row keeps the fixture's
// own post-processor.
TEST(PostProcessors, AddSpecialTokensLikeTheReference) {
    // The WordPiece file with each post-processor in turn; encode leaves the ids alone, and the
    // mode with special tokens adds what the reference adds.
    const json base = json::parse(read_file(kFixtures / "word_piece.json"));
    const std::vector<std::string> table = {
        base["post_processor"].dump(),
        R"({"type": "BertProcessing", "sep": ["[SEP]", 3], "cls": ["[CLS]", 2]})",
        R"({"type": "RobertaProcessing", "sep": ["[SEP]", 3], "cls": ["[CLS]", 2], "trim_offsets": true, "add_prefix_space": false})",
        R"({"type": "ByteLevel", "add_prefix_space": false, "trim_offsets": true, "use_regex": true})",
        R"({"type": "Sequence", "processors": [{"type": "ByteLevel", "add_prefix_space": false, "trim_offsets": true, "use_regex": true}, {"type": "BertProcessing", "sep": ["[SEP]", 3], "cls": ["[CLS]", 4]}]})",
    };
    const std::vector<std::string> texts = {"", "hello world", "the quick fox jumps"};
    for (const auto& config : table) {
        SCOPED_TRACE(config);
        json file = base;
        file["post_processor"] = json::parse(config);
        auto tokenizer = Tokenizer::from_json(file.dump());
        ASSERT_TRUE(tokenizer.ok()) << tokenizer.error().message();
        auto processor = make_post_processor(file["post_processor"]);
        ASSERT_TRUE(processor.ok()) << processor.error().message();
        // The reference is asked twice, with and without special tokens. Encode must match the run
        // without them, and a later process(ids, true) must match the run with them.
        const auto with = ask_oracle({.tokenizer_json = file.dump(), .texts = texts, .add_special_tokens = true});
        const auto without = ask_oracle({.tokenizer_json = file.dump(), .texts = texts});
        ASSERT_EQ(with.encodings.size(), texts.size());
        ASSERT_EQ(without.encodings.size(), texts.size());
        for (std::size_t i = 0; i < texts.size(); ++i) {
            auto ids = tokenizer->encode(texts[i]);
            ASSERT_TRUE(ids.ok());
            EXPECT_EQ(json(*ids), without.encodings[i]) << texts[i];
            (*processor)->process(*ids, true);
            EXPECT_EQ(json(*ids), with.encodings[i]) << texts[i];
        }
    }
}

// Each row sets truncation and padding on the WordLevel fixture. "null" turns a member off,
// because a null member counts as absent.
TEST(EncodingLimits, TruncateAndPadLikeTheReference) {
    const json base = json::parse(read_file(kFixtures / "word_level.json"));
    const struct {
        const char* truncation;
        const char* padding;
    } table[] = {
        {R"({"direction": "Right", "max_length": 3, "strategy": "LongestFirst", "stride": 0})", "null"},
        {R"({"direction": "Left", "max_length": 3, "strategy": "OnlyFirst", "stride": 1})", "null"},
        {R"({"direction": "Right", "max_length": 0, "strategy": "LongestFirst", "stride": 0})", "null"},
        {R"({"direction": "Right", "max_length": 2, "strategy": "OnlySecond", "stride": 0})", "null"},
        {"null",
         R"({"strategy": "BatchLongest", "direction": "Right", "pad_to_multiple_of": 4, "pad_id": 1, "pad_type_id": 0, "pad_token": "<pad>"})"},
        {"null",
         R"({"strategy": {"Fixed": 5}, "direction": "Right", "pad_to_multiple_of": 3, "pad_id": 8, "pad_type_id": 0, "pad_token": "dog"})"},
        {R"({"direction": "Right", "max_length": 4, "strategy": "LongestFirst", "stride": 0})",
         R"({"strategy": {"Fixed": 6}, "direction": "Left", "pad_to_multiple_of": null, "pad_id": 1, "pad_type_id": 0, "pad_token": "<pad>"})"},
    };
    // The texts run from empty to longer than any max_length in the table, so both truncation and
    // padding apply.
    const std::vector<std::string> texts = {"", "the", "the cat sat", "the cat sat on the mat",
                                            "a dog sat on a cat on the mat"};
    for (const auto& limits : table) {
        json file = base;
        file["truncation"] = json::parse(limits.truncation);
        file["padding"] = json::parse(limits.padding);
        SCOPED_TRACE(file["truncation"].dump() + " " + file["padding"].dump());
        auto tokenizer = Tokenizer::from_json(file.dump());
        ASSERT_TRUE(tokenizer.ok()) << tokenizer.error().message();
        const auto answer = ask_oracle({.tokenizer_json = file.dump(), .texts = texts});
        ASSERT_EQ(answer.encodings.size(), texts.size()) << answer.load_error.value_or("");
        for (std::size_t i = 0; i < texts.size(); ++i) {
            auto ids = tokenizer->encode(texts[i]);
            // Where the reference refuses a row, for example because of a setting a single text
            // cannot meet, the messages must match word for word.
            if (answer.encodings[i].is_object()) {
                ASSERT_FALSE(ids.ok()) << texts[i];
                EXPECT_EQ(ids.error().message(), answer.encodings[i]["error"]);
                continue;
            }
            ASSERT_TRUE(ids.ok()) << ids.error().message();
            EXPECT_EQ(json(*ids), answer.encodings[i]) << texts[i];
        }
    }
}

// Each variant changes a few options of a fixture and encodes texts chosen to show the change.
TEST(Variants, OptionsChangeEncodingsLikeTheReference) {
    // A hand-written file with some members replaced (a JSON merge patch), and texts that show it.
    const struct {
        const char* file;
        const char* patch;
        std::vector<std::string> texts;
    } table[] = {
        {"unigram.json",
         R"({"pre_tokenizer": {"prepend_scheme": "first"}, "decoder": {"prepend_scheme": "first"}})",
         {"the cat", "<unk>the cat", "the<unk>cat sat", " the", "<unk> <unk>"}},
        {"unigram.json", R"({"model": {"byte_fallback": false}})", {"the dog", "你好吗", "ħat"}},
        {"bpe_byte_fallback.json",
         R"({"model": {"ignore_merges": true, "byte_fallback": false}})",
         {"hello world", "abcd xyz", "wor"}},
        {"bpe_subword.json", R"({"model": {"fuse_unk": true}})", {"hello xyz world", "hxyzo", "zzz"}},
        {"bpe_subword.json", R"({"model": {"unk_token": null}})", {"hello xyz world", "hxyzo"}},
        {"added_tokens.json", R"({"normalizer": null})", {"Hello hello HELLO", "<left> x <right> y"}},
        {"added_tokens.json",
         R"({"pre_tokenizer": {"add_prefix_space": false, "use_regex": false}})",
         {"the cat <both> sat", "catting"}},
        {"word_piece.json",
         R"({"normalizer": {"handle_chinese_chars": false, "lowercase": false}})",
         {"Hello 你好 World", "CAFÉ café"}},
    };
    for (const auto& variant : table) {
        json file = json::parse(read_file(kFixtures / variant.file));
        // In a merge patch a null removes the member. For example, {"normalizer": null} drops the
        // normalizer, and {"model": {"unk_token": null}} drops only unk_token.
        file.merge_patch(json::parse(variant.patch));
        SCOPED_TRACE(std::string(variant.file) + " " + variant.patch);
        auto tokenizer = Tokenizer::from_json(file.dump());
        ASSERT_TRUE(tokenizer.ok()) << tokenizer.error().message();
        std::vector<std::uint32_t> ids;
        // Ids 0 to 299 are each decoded alone, with special tokens skipped, and compared with the
        // reference.
        for (std::uint32_t id = 0; id < 300; ++id) ids.push_back(id);
        const auto answer = ask_oracle({.tokenizer_json = file.dump(), .texts = variant.texts, .decode_ids = ids});
        ASSERT_EQ(answer.encodings.size(), variant.texts.size()) << answer.load_error.value_or("");
        for (std::size_t i = 0; i < variant.texts.size(); ++i) {
            auto encoded = tokenizer->encode(variant.texts[i]);
            ASSERT_TRUE(encoded.ok()) << encoded.error().message();
            EXPECT_EQ(json(*encoded), answer.encodings[i]) << variant.texts[i];
        }
        ASSERT_EQ(answer.pieces.size(), ids.size());
        for (std::size_t i = 0; i < ids.size(); ++i)
            EXPECT_EQ(*tokenizer->decode(std::span(&ids[i], 1), true), answer.pieces[i]) << "id " << ids[i];
    }
}

}  // namespace
}  // namespace tarnwick::tokenizer
