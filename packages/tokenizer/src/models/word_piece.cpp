/*
 * Implements WordPiece: each piece is split greedily from the left, trying the longest remaining
 * substring first and shrinking it from the right one code point at a time. Every sub-token after
 * the first carries the continuing-subword prefix. If some position has no match, or the piece has
 * too many code points, the whole piece becomes the single unknown token.
 */
#include "models/kinds.hpp"
#include "models/vocabulary.hpp"

#include <tarnwick/utf8.hpp>

#include <fmt/format.h>

namespace tarnwick::tokenizer::models {

namespace {

// Greedy longest match from the left; a word with any unmatched rest is the unknown token.
class WordPiece final : public Model {
public:
    WordPiece(Vocabulary vocab, std::string unk_token, std::string prefix, std::size_t max_chars)
        : vocab_(std::move(vocab)),
          unk_token_(std::move(unk_token)),
          prefix_(std::move(prefix)),
          max_chars_(max_chars) {}

    Result<void> tokenize(std::string_view piece, std::vector<std::uint32_t>& ids) const override {
        // Length is counted in code points, not bytes; a piece longer than max_chars_ becomes one
        // unknown id without any lookup.
        if (count_code_points(piece) > max_chars_) return push_unknown(ids);
        // Ids already in the vector belong to earlier pieces; first marks where this piece's ids
        // begin, so a failed split can be undone.
        const std::size_t first = ids.size();
        std::string candidate;
        for (std::size_t start = 0; start < piece.size();) {
            std::size_t end = piece.size();
            std::optional<std::uint32_t> found;
            while (start < end) {
                candidate.clear();
                // Example with prefix ##: if the vocabulary has play and ##ing, "playing" first
                // matches "play", then "##ing".
                if (start > 0) candidate += prefix_;
                candidate.append(piece.substr(start, end - start));
                found = vocab_.find(candidate);
                if (found) break;
                // Shrinks the candidate from the right by one code point; once end reaches start,
                // the loop ends with nothing found.
                previous_code_point(piece, end);
            }
            if (!found) {
                ids.resize(first);
                return push_unknown(ids);
            }
            ids.push_back(*found);
            start = end;
        }
        return {};
    }

    std::optional<std::uint32_t> token_to_id(std::string_view token) const override { return vocab_.find(token); }
    std::optional<std::string_view> id_to_token(std::uint32_t id) const override { return vocab_.token(id); }
    std::size_t vocab_size() const override { return vocab_.size(); }

private:
    Result<void> push_unknown(std::vector<std::uint32_t>& ids) const {
        const auto id = vocab_.find(unk_token_);
        if (!id) return Error(fmt::format("WordPiece: the unknown token `{}` is not in the vocabulary", unk_token_));
        ids.push_back(*id);
        return {};
    }

    Vocabulary vocab_;
    std::string unk_token_;
    std::string prefix_;
    std::size_t max_chars_;
};

}  // namespace

Result<ModelPtr> make_word_piece(const JsonFields& fields, const VocabEntries* vocab) {
    if (!vocab) return fields.error("missing field `vocab` (an object of tokens and ids)");
    TARNWICK_TRY(Vocabulary vocabulary, Vocabulary::from_entries(*vocab, fields.component()));
    TARNWICK_TRY(std::string unk_token, fields.string_or("unk_token", "[UNK]"));
    TARNWICK_TRY(std::string prefix, fields.string_or("continuing_subword_prefix", "##"));
    TARNWICK_TRY(const std::uint64_t max_chars, fields.unsigned_or("max_input_chars_per_word", 100));
    return ModelPtr(new WordPiece(std::move(vocabulary), std::move(unk_token), std::move(prefix), max_chars));
}

}  // namespace tarnwick::tokenizer::models
