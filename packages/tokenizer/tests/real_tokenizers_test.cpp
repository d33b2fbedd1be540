// Real tokenizer.json files (Qwen3's byte-level BPE, Llama 2's SentencePiece-style BPE) against
// the reference library over a mixed corpus and random text.

#include "oracle.hpp"
#include "tokenizer_test_support.hpp"

#include <tarnwick/tokenizer/tokenizer.hpp>
#include <tarnwick/utf8.hpp>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <span>
#include <thread>

namespace tarnwick::tokenizer {
namespace {

using testing::ask_oracle;
using testing::OracleLibrary;
using testing::OracleRequest;
using testing::read_file;

const std::filesystem::path kQwen3 = std::filesystem::path(TARNWICK_QWEN3_TOKENIZER_DIR) / "tokenizer.json";
const std::filesystem::path kLlama2 = std::filesystem::path(TARNWICK_LLAMA2_TOKENIZER_DIR) / "tokenizer.json";

// Random strings over scripts, marks, white space, emoji, unassigned and astral code points and
// fragments of the added tokens.
std::vector<std::string> random_texts(std::size_t count) {
    // Printable ASCII appears three times, so it is drawn in 3 of every 18 picks. Each range is
    // inclusive at both ends.
    const std::pair<char32_t, char32_t> ranges[] = {
        {0x20, 0x7E},     {0x20, 0x7E},     {0x20, 0x7E},        {0x09, 0x0D},     {0xA0, 0xFF},       {0x300, 0x36F},
        {0x370, 0x3FF},   {0x4E00, 0x9FFF}, {0x1100, 0x11FF},    {0xAC00, 0xD7A3}, {0x1F300, 0x1F6FF}, {0x200B, 0x200F},
        {0xE000, 0xE010}, {0x0378, 0x0379}, {0x10000, 0x10FFFF}, {0x3000, 0x303F}, {0x0900, 0x097F},   {0xFF00, 0xFFEF},
    };
    const std::string fragments[] = {"<|", "|>", "<|im_start|>", "<|im_end", "</think>", "'s", "'LL", "\r\n", "   "};
    // The fixed seed makes the texts identical on every run, so a failure reproduces.
    std::mt19937 random(20261215);
    std::vector<std::string> texts;
    for (std::size_t n = 0; n < count; ++n) {
        std::string text;
        // Each text has 1 to 60 units, and a unit is either one code point or one fragment.
        const std::size_t length = 1 + random() % 60;
        for (std::size_t k = 0; k < length; ++k) {
            // On average one unit in twelve is a fragment, which puts partial and whole added
            // tokens next to random neighbours.
            if (random() % 12 == 0) {
                text += fragments[random() % std::size(fragments)];
                continue;
            }
            const auto [low, high] = ranges[random() % std::size(ranges)];
            // The draw is uniform within the range. For {0x20, 0x7E} the modulus is 95.
            char32_t c = low + random() % (high - low + 1);
            if (c >= 0xD800 && c < 0xE000) c = 'x';
            append_utf8(text, c);
        }
        texts.push_back(std::move(text));
    }
    // Long runs that stress the split pattern's backtracking and the merge queue.
    texts.push_back(std::string(20000, ' '));
    texts.push_back(std::string(20000, 'a'));
    texts.push_back(std::string(5000, '\n') + std::string(5000, ' ') + "x");
    std::string chinese;
    // This is 3000 repeats of four code points, or 12000 code points with no white space to split
    // on.
    for (int k = 0; k < 3000; ++k) chinese += "\u4f60\u597d\u4e16\u754c";
    texts.push_back(chinese);
    return texts;
}

// The corpus plus every added token of the file, alone and inside text.
std::vector<std::string> corpus(const std::filesystem::path& file_path) {
    // The shared corpus from corpus.json comes first, then each added token, alone and wrapped as
    // in the Qwen3 suite.
    std::vector<std::string> texts = testing::corpus();
    const auto file = nlohmann::json::parse(read_file(file_path));
    for (const auto& token : file["added_tokens"]) {
        const std::string content = token["content"];
        texts.push_back(content);
        texts.push_back("before " + content + " after" + content + content + "\n");
    }
    return texts;
}

// One loaded tokenizer per file, shared by the tests of a suite.
class RealTokenizer : public ::testing::TestWithParam<std::filesystem::path> {
protected:
    // The function-local map keeps one tokenizer per path for the whole program, so each file is
    // loaded once across every test and parameter.
    static const Tokenizer& tokenizer(const std::filesystem::path& path) {
        static std::map<std::filesystem::path, std::unique_ptr<Tokenizer>> loaded;
        // operator[] inserts an empty slot on the first lookup of a path, and the check below
        // fills it.
        auto& slot = loaded[path];
        if (!slot) {
            auto result = Tokenizer::from_file(path);
            if (!result.ok()) ADD_FAILURE() << result.error().message();
            slot = std::make_unique<Tokenizer>(std::move(result).value());
        }
        return *slot;
    }

    // All texts go to the oracle in one call, and each text is then encoded locally. The size
    // assertion returns from this helper when the oracle failed and gave back an empty answer.
    void expect_encodings(const std::vector<std::string>& texts, OracleLibrary library) {
        // Only texts is set, so the reference encodes and does nothing else; add_special_tokens
        // stays false.
        const auto answer = ask_oracle({.library = library, .tokenizer = GetParam(), .texts = texts});
        ASSERT_EQ(answer.encodings.size(), texts.size());
        for (std::size_t i = 0; i < texts.size(); ++i) {
            auto ids = tokenizer(GetParam()).encode(texts[i]);
            ASSERT_TRUE(ids.ok()) << ids.error().message();
            EXPECT_EQ(nlohmann::json(*ids), answer.encodings[i]) << "text: " << nlohmann::json(texts[i]).dump();
        }
    }
};

TEST_P(RealTokenizer, EncodesTheCorpusLikeTheReference) { expect_encodings(corpus(GetParam()), OracleLibrary::rust); }

TEST_P(RealTokenizer, EncodesRandomTextLikeTheReference) { expect_encodings(random_texts(400), OracleLibrary::rust); }

TEST_P(RealTokenizer, AgreesWithTheJavaScriptPortOnTheCorpus) {
    // This is the same comparison against the JavaScript library, so both references must agree
    // with this tokenizer.
    expect_encodings(corpus(GetParam()), OracleLibrary::js);
}

TEST_P(RealTokenizer, DecodesEachIdAloneLikeTheReference) {
    // The ids of the corpus, the first few hundred ids, the added tokens and ids past the end.
    const Tokenizer& t = tokenizer(GetParam());
    std::vector<std::uint32_t> ids;
    for (const auto& text : corpus(GetParam())) {
        auto encoded = t.encode(text);
        ASSERT_TRUE(encoded.ok());
        ids.insert(ids.end(), encoded->begin(), encoded->end());
    }
    for (std::uint32_t id = 0; id < 400; ++id) ids.push_back(id);
    // Both id windows are decoded with both files, so each file also sees the other file's range.
    for (std::uint32_t id = 31990; id < 32010; ++id) ids.push_back(id);
    for (std::uint32_t id = 151640; id < 151700; ++id) ids.push_back(id);
    ids.push_back(4000000000u);
    // library is left at its default, rust.
    const auto answer = ask_oracle({.tokenizer = GetParam(), .decode_ids = ids});
    ASSERT_EQ(answer.pieces.size(), ids.size());
    for (std::size_t i = 0; i < ids.size(); ++i) {
        auto piece = t.decode(std::span(&ids[i], 1), true);
        ASSERT_TRUE(piece.ok()) << piece.error().message();
        EXPECT_EQ(*piece, answer.pieces[i]) << "id " << ids[i];
    }
}

// The name generator gives readable suffixes. Any path other than kQwen3 is named Llama2.
INSTANTIATE_TEST_SUITE_P(Files, RealTokenizer, ::testing::Values(kQwen3, kLlama2), [](const auto& test) {
    return test.param == kQwen3 ? std::string("Qwen3") : std::string("Llama2");
});

class Qwen3 : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        auto loaded = Tokenizer::from_file(kQwen3);
        ASSERT_TRUE(loaded.ok()) << loaded.error().message();
        tokenizer_ = new Tokenizer(std::move(loaded).value());
    }
    static void TearDownTestSuite() {
        delete tokenizer_;
        tokenizer_ = nullptr;
    }
    static Tokenizer* tokenizer_;
};

Tokenizer* Qwen3::tokenizer_ = nullptr;

TEST_F(Qwen3, LooksUpAddedTokensBeforeTheModel) {
    EXPECT_EQ(tokenizer_->token_to_id("<|im_start|>"), 151644u);
    EXPECT_EQ(tokenizer_->token_to_id("<|image_pad|>"), 151655u);
    EXPECT_EQ(tokenizer_->token_to_id("</think>"), 151668u);
    EXPECT_EQ(tokenizer_->token_to_id("Hello"), 9707u);
    EXPECT_EQ(tokenizer_->token_to_id("no such token here"), std::nullopt);
}

TEST_F(Qwen3, KeepsNonSpecialAddedTokensWhenSkippingSpecialOnes) {
    const std::uint32_t think_end[] = {151668};
    const std::uint32_t im_end[] = {151645};
    EXPECT_EQ(*tokenizer_->decode(think_end, true), "</think>");
    EXPECT_EQ(*tokenizer_->decode(im_end, true), "");
    EXPECT_EQ(*tokenizer_->decode(im_end, false), "<|im_end|>");
}

TEST_F(Qwen3, RefusesTextThatIsNotUtf8) {
    for (const std::string& bad : {std::string("abc\xff"), std::string("\xe4\xb8"), std::string("\xed\xa0\x80")}) {
        auto ids = tokenizer_->encode(bad);
        ASSERT_FALSE(ids.ok());
        EXPECT_NE(ids.error().message().find("UTF-8"), std::string::npos);
    }
}

// The expected ids come from the shared suite tokenizer, called from one thread. The threads then
// use a newly loaded tokenizer, so its caches start empty and are filled while the calls run
// concurrently.
TEST_F(Qwen3, EncodesFromSeveralThreadsAtOnce) {
    // The merge cache and the per-thread scratch space must not mix up concurrent calls.
    const auto texts = random_texts(200);
    std::vector<std::vector<std::uint32_t>> expected;
    for (const auto& text : texts) expected.push_back(*tokenizer_->encode(text));
    auto fresh = Tokenizer::from_file(kQwen3);
    ASSERT_TRUE(fresh.ok());
    std::vector<std::thread> threads;
    // Each thread increments only its own slot, so the counters need no lock.
    std::vector<int> mismatches(4, 0);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 3; ++round) {
                for (std::size_t i = 0; i < texts.size(); ++i) {
                    // Because 7 and 204 share no factor, i*7 mod 204 visits every text once per
                    // round. The t*13 term gives each thread its own starting point: thread 1
                    // starts at text 13, thread 2 at 26. The threads therefore hit different texts
                    // at the same moment.
                    const std::size_t k = (i * 7 + static_cast<std::size_t>(t) * 13) % texts.size();
                    auto ids = fresh->encode(texts[k]);
                    // A failed encode also counts as a mismatch.
                    if (!ids.ok() || *ids != expected[k]) ++mismatches[t];
                }
            }
        });
    }
    for (auto& thread : threads) thread.join();
    // Comparing the whole vector shows in a failure which threads disagreed and how often.
    EXPECT_EQ(mismatches, std::vector<int>(4, 0));
}

}  // namespace
}  // namespace tarnwick::tokenizer
