#pragma once
// The third stage: turns one piece into token ids, and owns the vocabulary.

#include "json_fields.hpp"
#include "tokenizer_json.hpp"

#include <tarnwick/error.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace tarnwick::tokenizer {

class Model {
public:
    virtual ~Model() = default;
    // Appends the ids of `piece` (never empty) to `ids`.
    virtual Result<void> tokenize(std::string_view piece, std::vector<std::uint32_t>& ids) const = 0;
    virtual std::optional<std::uint32_t> token_to_id(std::string_view token) const = 0;
    virtual std::optional<std::string_view> id_to_token(std::uint32_t id) const = 0;
    virtual std::size_t vocab_size() const = 0;
};

using ModelPtr = std::unique_ptr<const Model>;

// Builds a model from its JSON object, dispatching on "type" (or on its shape when absent). A
// vocabulary object and the merges come streamed beside the object.
Result<ModelPtr> make_model(const Json& object, const VocabEntries* vocab, const MergeEntries* merges);

}  // namespace tarnwick::tokenizer
