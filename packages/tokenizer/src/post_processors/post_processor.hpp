#pragma once
// The fourth stage: adds a model's special tokens around an encoded sequence when asked to.

#include "json_fields.hpp"

#include <tarnwick/error.hpp>

#include <cstdint>
#include <memory>
#include <vector>

namespace tarnwick::tokenizer {

class PostProcessor {
public:
    virtual ~PostProcessor() = default;
    // Processes the ids of a single sequence; without special tokens, the ids stay as they are.
    virtual void process(std::vector<std::uint32_t>& ids, bool add_special_tokens) const = 0;
};

using PostProcessorPtr = std::unique_ptr<const PostProcessor>;

// Builds a post-processor from its JSON object, dispatching on "type".
Result<PostProcessorPtr> make_post_processor(const Json& object);

}  // namespace tarnwick::tokenizer
