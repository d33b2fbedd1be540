#pragma once
// Tokens added beside the model's vocabulary (special or not). They are cut out of the text
// before the pipeline runs: those marked `normalized` are looked for in the normalized text,
// the others in the raw text.

#include "flat_map.hpp"
#include "json_fields.hpp"
#include "models/model.hpp"
#include "normalizers/normalizer.hpp"
#include "pre_tokenized.hpp"

#include <bitset>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace tarnwick::tokenizer {

struct AddedToken {
    std::string content;
    bool single_word = false;
    bool lstrip = false;
    bool rstrip = false;
    bool normalized = true;
    bool special = false;

    bool operator==(const AddedToken&) const = default;
};

class AddedVocabulary {
public:
    // `tokens` is the "added_tokens" array, or null.
    static Result<AddedVocabulary> from_json(const Json* tokens, const Model& model, const Normalizer* normalizer);

    std::optional<std::uint32_t> token_to_id(std::string_view content) const { return ids_.find(content); }
    std::optional<std::string_view> id_to_token(std::uint32_t id) const;
    bool is_special(std::string_view content) const;

    // Cuts the added tokens out of the text and normalizes what lies between them.
    Result<void> extract_and_normalize(PreTokenized& text, const Normalizer* normalizer) const;

private:
    // Leftmost-longest matching of several texts at once.
    class Matcher {
    public:
        void add(std::string_view pattern, std::uint32_t id);
        // Calls on_match(start, end, id) for successive non-overlapping matches.
        template <class OnMatch>
        void for_each_match(std::string_view text, OnMatch&& on_match) const;
        bool empty() const { return nodes_ == 1; }

    private:
        static constexpr std::uint32_t kNone = UINT32_MAX;
        PairMap<std::uint32_t> children_;
        std::vector<std::uint32_t> ids_{kNone};
        std::uint32_t nodes_ = 1;
        std::bitset<256> first_bytes_;
    };

    void split(std::string_view text, const Matcher& matcher, PieceSink& sink) const;

    StringIdMap ids_;
    std::unordered_map<std::uint32_t, AddedToken> tokens_;
    StringIdMap specials_;  // contents of the special tokens
    Matcher raw_;
    Matcher normalized_;
};

}  // namespace tarnwick::tokenizer
