#pragma once
// The second stage: cuts the normalized text into the pieces the model sees.

#include "json_fields.hpp"
#include "pre_tokenized.hpp"

#include <tarnwick/error.hpp>

#include <memory>

namespace tarnwick::tokenizer {

class PreTokenizer {
public:
    virtual ~PreTokenizer() = default;
    virtual Result<void> pre_tokenize(PreTokenized& text) const = 0;
};

using PreTokenizerPtr = std::unique_ptr<const PreTokenizer>;

// Builds a pre-tokenizer from its JSON object, dispatching on "type".
Result<PreTokenizerPtr> make_pre_tokenizer(const Json& object);

}  // namespace tarnwick::tokenizer
