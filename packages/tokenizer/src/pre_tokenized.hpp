#pragma once
// The text on its way through the stages: one buffer and the pieces it is cut into. A piece that
// is already an added token keeps its id and is left alone by the later stages.

#include "encoding_limits.hpp"

#include <tarnwick/error.hpp>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarnwick::tokenizer {

inline constexpr std::uint32_t kNoToken = UINT32_MAX;

// Sixteen bytes, as ordinary text makes a piece every few bytes: the offsets fit in 32 bits since
// no text on the way passes kMaxTextBytes.
static_assert(kMaxTextBytes <= UINT32_MAX);
struct Piece {
    std::uint32_t begin = 0;
    std::uint32_t end = 0;
    std::uint32_t token = kNoToken;
    // Whether the piece starts where the input text starts.
    bool at_text_start = false;

    bool is_token() const { return token != kNoToken; }
};

// Receives the sub-pieces of one piece, as byte ranges relative to it.
class PieceSink {
public:
    PieceSink(std::vector<Piece>& out, const Piece& parent) : out_(out), parent_(parent) {}
    void emit(std::size_t begin, std::size_t end) {
        if (begin >= end) return;
        out_.push_back({at(begin), at(end), kNoToken, parent_.at_text_start && begin == 0});
    }
    void emit_token(std::size_t begin, std::size_t end, std::uint32_t token) {
        out_.push_back({at(begin), at(end), token, false});
    }

private:
    std::uint32_t at(std::size_t offset) const { return parent_.begin + static_cast<std::uint32_t>(offset); }

    std::vector<Piece>& out_;
    const Piece& parent_;
};

class PreTokenized {
public:
    // The text is at most kMaxTextBytes long.
    explicit PreTokenized(std::string text) : text_(std::move(text)) {
        if (!text_.empty()) pieces_.push_back({0, static_cast<std::uint32_t>(text_.size()), kNoToken, true});
    }

    const std::string& text() const { return text_; }
    const std::vector<Piece>& pieces() const { return pieces_; }
    std::string_view view(const Piece& piece) const {
        return std::string_view(text_).substr(piece.begin, piece.end - piece.begin);
    }

    // Replaces each piece that is not a token by what `split(text, piece, sink)` emits; empty
    // sub-pieces are dropped.
    template <class Split>
    Result<void> split(Split&& split) {
        scratch_pieces_.clear();
        scratch_pieces_.reserve(pieces_.size());
        for (const Piece& piece : pieces_) {
            if (piece.is_token()) {
                scratch_pieces_.push_back(piece);
                continue;
            }
            PieceSink sink(scratch_pieces_, piece);
            TARNWICK_TRY_VOID(split(view(piece), piece, sink));
        }
        pieces_.swap(scratch_pieces_);
        return {};
    }

    // Rewrites the text of each piece that is not a token: `rewrite(text, piece, out)` appends the
    // new text to `out`, at most a few times longer than the piece. Pieces left empty are dropped.
    // A text grown past kMaxTextBytes is an error of `stage`, after which the pieces are spent.
    template <class Rewrite>
    Result<void> rewrite(std::string_view stage, Rewrite&& rewrite) {
        scratch_text_.clear();
        scratch_text_.reserve(text_.size() + text_.size() / 4);
        // A piece becomes at most one, so the list is rewritten in place.
        std::size_t kept = 0;
        for (std::size_t i = 0; i < pieces_.size(); ++i) {
            const Piece piece = pieces_[i];
            const auto begin = static_cast<std::uint32_t>(scratch_text_.size());
            if (piece.is_token()) {
                pieces_[kept++] = {begin, begin, piece.token, false};
                continue;
            }
            TARNWICK_TRY_VOID(rewrite(view(piece), piece, scratch_text_));
            TARNWICK_TRY_VOID(check_text_size(scratch_text_.size(), stage));
            const auto end = static_cast<std::uint32_t>(scratch_text_.size());
            if (end > begin) pieces_[kept++] = {begin, end, kNoToken, piece.at_text_start};
        }
        pieces_.resize(kept);
        text_.swap(scratch_text_);
        return {};
    }

private:
    std::string text_;
    std::vector<Piece> pieces_;
    std::string scratch_text_;
    std::vector<Piece> scratch_pieces_;
};

}  // namespace tarnwick::tokenizer
