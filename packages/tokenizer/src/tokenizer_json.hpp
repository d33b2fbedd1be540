#pragma once
// Reads the text of a tokenizer.json. The model's vocabulary (when it is an object) and its
// merges are streamed into flat arrays, the large part of the file that a JSON tree would make
// slow to build and to free; everything else becomes a JSON tree.

#include "json_fields.hpp"

#include <tarnwick/error.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::tokenizer {

// Token texts and their ids, in file order.
struct VocabEntries {
    std::string arena;
    struct Entry {
        std::uint32_t offset, length;
        std::uint64_t id;
    };
    std::vector<Entry> entries;

    std::string_view text(const Entry& entry) const {
        return std::string_view(arena).substr(entry.offset, entry.length);
    }
};

// Merge pairs in file order, from either the "a b" or the ["a", "b"] form.
struct MergeEntries {
    std::string arena;
    struct Entry {
        std::uint32_t left_offset, left_length, right_offset, right_length;
    };
    std::vector<Entry> entries;

    std::string_view left(const Entry& entry) const {
        return std::string_view(arena).substr(entry.left_offset, entry.left_length);
    }
    std::string_view right(const Entry& entry) const {
        return std::string_view(arena).substr(entry.right_offset, entry.right_length);
    }
};

struct TokenizerJson {
    Json root;
    std::optional<VocabEntries> model_vocab;
    std::optional<MergeEntries> model_merges;
};

Result<TokenizerJson> parse_tokenizer_json(std::string_view text);

}  // namespace tarnwick::tokenizer
