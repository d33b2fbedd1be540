/*
 * Implements the Unigram model from an array of [piece, score] pairs, where each piece's id is its
 * index. tokenize fills a table of best total scores at each byte offset using a byte trie of the
 * pieces, with an unknown edge wherever no single-character piece exists. It then walks the best
 * path back from the end, fuses runs of unknown characters, and emits each segment as its id, its
 * byte-fallback ids or unk_id. make_unigram checks the JSON and the range of unk_id before
 * construction.
 */
#include "flat_map.hpp"
#include "models/kinds.hpp"

#include <tarnwick/utf8.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <limits>

namespace tarnwick::tokenizer::models {

namespace {

// An unknown character scores this much below the lowest piece score, so it always costs more than
// any single known piece.
constexpr double kUnknownPenalty = 10.0;

// Byte trie over the pieces: node and byte to child node.
class PieceTrie {
public:
    // Node 0 is the root, and each new node appends a kNone slot to ids_, so a node's number is
    // its index there. Inserting the same text again overwrites the stored id, so among duplicate
    // pieces the later id wins in the trie.
    void insert(std::string_view text, std::uint32_t id) {
        std::uint32_t node = 0;
        for (const char byte : text) {
            const auto b = static_cast<unsigned char>(byte);
            if (const std::uint32_t* child = children_.find(node, b)) {
                node = *child;
            } else {
                const auto next = static_cast<std::uint32_t>(ids_.size());
                ids_.push_back(kNone);
                children_.insert(node, b, next);
                node = next;
            }
        }
        ids_[node] = id;
    }

    // Calls on_match(length, id) for every piece that starts `text`, shortest first.
    template <class OnMatch>
    void prefixes(std::string_view text, OnMatch&& on_match) const {
        std::uint32_t node = 0;
        for (std::size_t i = 0; i < text.size(); ++i) {
            const std::uint32_t* child = children_.find(node, static_cast<unsigned char>(text[i]));
            if (!child) return;
            node = *child;
            if (ids_[node] != kNone) on_match(i + 1, ids_[node]);
        }
    }

private:
    static constexpr std::uint32_t kNone = UINT32_MAX;
    PairMap<std::uint32_t> children_;
    std::vector<std::uint32_t> ids_{kNone};
};

// The segmentation of highest total score (Viterbi), unknown characters fused.
class Unigram final : public Model {
public:
    Unigram(std::vector<std::string> pieces, std::vector<double> scores, std::optional<std::uint32_t> unk_id,
            bool byte_fallback)
        : pieces_(std::move(pieces)), scores_(std::move(scores)), unk_id_(unk_id), byte_fallback_(byte_fallback) {
        for (std::uint32_t id = 0; id < pieces_.size(); ++id) {
            ids_.insert(pieces_[id], id);
            trie_.insert(pieces_[id], id);
            min_score_ = std::min(min_score_, scores_[id]);
        }
        // A byte with no piece spelled in this form keeps UINT32_MAX, which tokenize treats as
        // having no fallback id.
        for (unsigned b = 0; b < 256; ++b) byte_ids_[b] = ids_.find(fmt::format("<0x{:02X}>", b)).value_or(UINT32_MAX);
    }

    Result<void> tokenize(std::string_view piece, std::vector<std::uint32_t>& ids) const override {
        struct Node {
            double score = 0;
            std::size_t start = 0;
            std::uint32_t id = 0;
            bool reached = false;
        };
        // best[i] is the highest score of any segmentation of the first i bytes, with the start
        // and id of its last segment. reached separates unset entries from real scores, which may
        // be negative.
        std::vector<Node> best(piece.size() + 1);
        best[0].reached = true;
        const double unknown_score = min_score_ - kUnknownPenalty;
        // start advances only by whole code points, so a trie match ending inside a code point can
        // fill best at that offset but is never extended from it.
        for (std::size_t start = 0; start < piece.size();) {
            const double here = best[start].score;
            const std::size_t char_length = utf8_sequence_length(static_cast<unsigned char>(piece[start]));
            bool single_char = false;
            trie_.prefixes(piece.substr(start), [&](std::size_t length, std::uint32_t id) {
                Node& target = best[start + length];
                const double candidate = here + scores_[id];
                if (!target.reached || candidate > target.score) target = {candidate, start, id, true};
                // A piece exactly one character long covers this character; otherwise the unknown
                // edge below keeps the next code-point boundary reachable.
                if (length == char_length) single_char = true;
            });
            if (!single_char) {
                // Without unk_id, a character lacking its own piece fails the whole call, even
                // when a longer piece spans it.
                if (!unk_id_) return Error("Unigram: an unknown character needs `unk_id`, which is missing");
                Node& target = best[start + char_length];
                const double candidate = here + unknown_score;
                if (!target.reached || candidate > target.score) target = {candidate, start, *unk_id_, true};
            }
            start += char_length;
        }

        // Walk back from the end; runs of unknown nodes become one segment.
        std::vector<std::pair<std::size_t, std::size_t>> segments;
        bool in_unknown = false;
        // Example: if unknown nodes cover bytes 3..4 and 4..5, the first step pushes (4,5) and the
        // next sees in_unknown and widens it to (3,5).
        for (std::size_t end = piece.size(); end > 0;) {
            const Node& node = best[end];
            const bool unknown = unk_id_ && node.id == *unk_id_;
            if (unknown && in_unknown) segments.back().first = node.start;
            else segments.emplace_back(node.start, end);
            in_unknown = unknown;
            end = node.start;
        }
        // Segments were gathered from the end, so they are emitted in reverse. A fused unknown run
        // is looked up again, since it may itself be a piece.
        for (auto it = segments.rbegin(); it != segments.rend(); ++it) {
            const std::string_view text = piece.substr(it->first, it->second - it->first);
            if (const auto id = ids_.find(text)) {
                ids.push_back(*id);
                continue;
            }
            // Byte fallback is all or nothing per segment: if any byte lacks a fallback id, the
            // whole segment becomes unk_id.
            if (byte_fallback_ && std::all_of(text.begin(), text.end(), [&](char b) {
                    return byte_ids_[static_cast<unsigned char>(b)] != UINT32_MAX;
                })) {
                for (const char b : text) ids.push_back(byte_ids_[static_cast<unsigned char>(b)]);
                continue;
            }
            if (!unk_id_) return Error("Unigram: an unknown token needs `unk_id`, which is missing");
            ids.push_back(*unk_id_);
        }
        return {};
    }

    std::optional<std::uint32_t> token_to_id(std::string_view token) const override { return ids_.find(token); }
    std::optional<std::string_view> id_to_token(std::uint32_t id) const override {
        if (id >= pieces_.size()) return std::nullopt;
        return pieces_[id];
    }
    std::size_t vocab_size() const override { return pieces_.size(); }

private:
    std::vector<std::string> pieces_;
    std::vector<double> scores_;
    std::optional<std::uint32_t> unk_id_;
    bool byte_fallback_;
    StringIdMap ids_;
    PieceTrie trie_;
    double min_score_ = std::numeric_limits<double>::infinity();
    std::array<std::uint32_t, 256> byte_ids_{};
};

}  // namespace

// Pieces and scores keep file order, so a piece's id is its array index; unk_id is checked against
// that range before building.
Result<ModelPtr> make_unigram(const JsonFields& fields) {
    TARNWICK_TRY(const Json* vocab, fields.required("vocab"));
    if (!vocab->is_array()) return fields.invalid("vocab", "an array of [piece, score] pairs");
    std::vector<std::string> pieces;
    std::vector<double> scores;
    pieces.reserve(vocab->size());
    scores.reserve(vocab->size());
    for (const Json& entry : *vocab) {
        if (!entry.is_array() || entry.size() != 2 || !entry[0].is_string() || !entry[1].is_number())
            return fields.invalid("vocab", "an array of [piece, score] pairs");
        pieces.push_back(entry[0].get<std::string>());
        scores.push_back(entry[1].get<double>());
    }
    TARNWICK_TRY(const auto unk_id, fields.optional_unsigned("unk_id"));
    TARNWICK_TRY(const bool byte_fallback, fields.boolean_or("byte_fallback", false));
    if (unk_id) {
        if (pieces.empty()) return fields.error("the vocabulary is empty but `unk_id` needs a token");
        if (*unk_id >= pieces.size()) return fields.error("`unk_id` is not an index of the vocabulary");
    }
    std::optional<std::uint32_t> unk;
    if (unk_id) unk = static_cast<std::uint32_t>(*unk_id);
    return ModelPtr(new Unigram(std::move(pieces), std::move(scores), unk, byte_fallback));
}

}  // namespace tarnwick::tokenizer::models
