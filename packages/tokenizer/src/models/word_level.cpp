/*
 * Implements the WordLevel model: each piece maps to exactly one id by whole-piece lookup in the
 * vocabulary, with unk_token (default <unk>) as the fallback.
 */
#include "models/kinds.hpp"
#include "models/vocabulary.hpp"

#include <fmt/format.h>

namespace tarnwick::tokenizer::models {

namespace {

// One id per piece, or the unknown token's.
class WordLevel final : public Model {
public:
    WordLevel(Vocabulary vocab, std::string unk_token) : vocab_(std::move(vocab)), unk_token_(std::move(unk_token)) {}

    Result<void> tokenize(std::string_view piece, std::vector<std::uint32_t>& ids) const override {
        auto id = vocab_.find(piece);
        // The unknown token is looked up on each miss rather than at build time, so a vocabulary
        // without it still loads and fails only when some piece is not found.
        if (!id) id = vocab_.find(unk_token_);
        if (!id) return Error(fmt::format("WordLevel: the unknown token `{}` is not in the vocabulary", unk_token_));
        ids.push_back(*id);
        return {};
    }

    std::optional<std::uint32_t> token_to_id(std::string_view token) const override { return vocab_.find(token); }
    std::optional<std::string_view> id_to_token(std::uint32_t id) const override { return vocab_.token(id); }
    std::size_t vocab_size() const override { return vocab_.size(); }

private:
    Vocabulary vocab_;
    std::string unk_token_;
};

}  // namespace

Result<ModelPtr> make_word_level(const JsonFields& fields, const VocabEntries* vocab) {
    // WordLevel takes its vocabulary only from the streamed entries; a vocab field inside the
    // object is not read here.
    if (!vocab) return fields.error("missing field `vocab` (an object of tokens and ids)");
    TARNWICK_TRY(Vocabulary vocabulary, Vocabulary::from_entries(*vocab, fields.component()));
    TARNWICK_TRY(std::string unk_token, fields.string_or("unk_token", "<unk>"));
    return ModelPtr(new WordLevel(std::move(vocabulary), std::move(unk_token)));
}

}  // namespace tarnwick::tokenizer::models
