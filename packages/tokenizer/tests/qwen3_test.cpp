// The real Qwen3 tokenizer.json against the reference library over a mixed corpus.

#include "oracle.hpp"

#include <tarnwick/tokenizer/tokenizer.hpp>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>

namespace tarnwick::tokenizer {
namespace {

using testing::ask_oracle;
using testing::OracleLibrary;
using testing::read_file;

// The path comes from a build-time macro.
const std::filesystem::path kQwen3 = std::filesystem::path(TARNWICK_QWEN3_TOKENIZER_DIR) / "tokenizer.json";

class Qwen3 : public ::testing::Test {
protected:
    // The tokenizer is loaded once before the first test and deleted after the last, so every test
    // in the suite shares one instance.
    static void SetUpTestSuite() {
        auto loaded = Tokenizer::from_file(kQwen3);
        ASSERT_TRUE(loaded.ok()) << loaded.error().message();
        tokenizer_ = new Tokenizer(std::move(loaded).value());
    }
    static void TearDownTestSuite() {
        delete tokenizer_;
        tokenizer_ = nullptr;
    }

    // The corpus plus every added token, alone and inside text.
    static std::vector<std::string> corpus() {
        std::vector<std::string> texts =
            nlohmann::json::parse(read_file(std::filesystem::path(TARNWICK_TOKENIZER_FIXTURES) / "corpus.json"));
        const auto file = nlohmann::json::parse(read_file(kQwen3));
        // Each added token is added twice: alone, and wrapped. For "</think>" the wrapped text is
        // "before </think> after</think></think>\n", which puts the token after a space, directly
        // after a word, next to itself and before a newline.
        for (const auto& token : file["added_tokens"]) {
            const std::string content = token["content"];
            texts.push_back(content);
            texts.push_back("before " + content + " after" + content + content + "\n");
        }
        return texts;
    }

    static Tokenizer* tokenizer_;
};

Tokenizer* Qwen3::tokenizer_ = nullptr;

// Each id list is compared as JSON with the reference's entry. An {"error": ...} entry can never
// equal an array, so a reference failure shows up as a mismatch.
TEST_F(Qwen3, EncodesTheCorpusLikeTheReference) {
    const auto texts = corpus();
    const auto answer = ask_oracle(OracleLibrary::rust, kQwen3, texts, {});
    ASSERT_EQ(answer.encodings.size(), texts.size());
    for (std::size_t i = 0; i < texts.size(); ++i) {
        auto ids = tokenizer_->encode(texts[i]);
        ASSERT_TRUE(ids.ok()) << ids.error().message();
        EXPECT_EQ(nlohmann::json(*ids), answer.encodings[i]) << "text: " << nlohmann::json(texts[i]).dump();
    }
}

TEST_F(Qwen3, DecodesEachIdAloneLikeTheReference) {
    // The ids of the corpus, every byte-level single byte, the added tokens and ids past the end.
    std::vector<std::uint32_t> ids;
    for (const auto& text : corpus()) {
        auto encoded = tokenizer_->encode(text);
        ASSERT_TRUE(encoded.ok());
        ids.insert(ids.end(), encoded->begin(), encoded->end());
    }
    // These are ids 0 to 299, covering every single-byte token the comment above names.
    for (std::uint32_t id = 0; id < 300; ++id) ids.push_back(id);
    // This window, 151640 to 151699, contains each added-token id checked by the tests below.
    for (std::uint32_t id = 151640; id < 151700; ++id) ids.push_back(id);
    ids.push_back(4000000000u);
    const auto answer = ask_oracle(OracleLibrary::rust, kQwen3, {}, ids);
    ASSERT_EQ(answer.pieces.size(), ids.size());
    for (std::size_t i = 0; i < ids.size(); ++i) {
        // A one-element array makes each id decode alone with special tokens skipped, which
        // matches what the reference is asked to do per id.
        const std::uint32_t one[] = {ids[i]};
        auto piece = tokenizer_->decode(one, true);
        ASSERT_TRUE(piece.ok()) << piece.error().message();
        EXPECT_EQ(*piece, answer.pieces[i]) << "id " << ids[i];
    }
}

TEST_F(Qwen3, LooksUpAddedTokensBeforeTheModel) {
    // Added tokens and ordinary vocabulary both resolve through token_to_id, and an unknown string
    // gives nullopt rather than an error.
    EXPECT_EQ(tokenizer_->token_to_id("<|im_start|>"), 151644u);
    EXPECT_EQ(tokenizer_->token_to_id("<|image_pad|>"), 151655u);
    EXPECT_EQ(tokenizer_->token_to_id("</think>"), 151668u);
    EXPECT_EQ(tokenizer_->token_to_id("Hello"), 9707u);
    EXPECT_EQ(tokenizer_->token_to_id("no such token here"), std::nullopt);
}

TEST_F(Qwen3, KeepsNonSpecialAddedTokensWhenSkippingSpecialOnes) {
    const std::uint32_t think_end[] = {151668};
    const std::uint32_t im_end[] = {151645};
    // 151668 decodes to its text even when special tokens are skipped, while 151645 disappears
    // with true and appears with false.
    EXPECT_EQ(*tokenizer_->decode(think_end, true), "</think>");
    EXPECT_EQ(*tokenizer_->decode(im_end, true), "");
    EXPECT_EQ(*tokenizer_->decode(im_end, false), "<|im_end|>");
}

TEST_F(Qwen3, RefusesTextThatIsNotUtf8) {
    // Each byte string must be rejected with a message naming UTF-8 rather than encoded.
    for (const std::string& bad : {std::string("abc\xff"), std::string("\xe4\xb8"), std::string("\xed\xa0\x80")}) {
        auto ids = tokenizer_->encode(bad);
        ASSERT_FALSE(ids.ok());
        EXPECT_NE(ids.error().message().find("UTF-8"), std::string::npos);
    }
}

}  // namespace
}  // namespace tarnwick::tokenizer
