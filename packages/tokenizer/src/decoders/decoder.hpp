#pragma once
// The way back: turns the tokens of a list of ids into text.

#include "json_fields.hpp"

#include <tarnwick/error.hpp>

#include <memory>
#include <string>
#include <vector>

namespace tarnwick::tokenizer {

class Decoder {
public:
    virtual ~Decoder() = default;
    // Rewrites the list of token texts; the decoded text is the result joined.
    virtual Result<void> decode_chain(std::vector<std::string>& tokens) const = 0;
};

using DecoderPtr = std::unique_ptr<const Decoder>;

// Builds a decoder from its JSON object, dispatching on "type".
Result<DecoderPtr> make_decoder(const Json& object);

}  // namespace tarnwick::tokenizer
