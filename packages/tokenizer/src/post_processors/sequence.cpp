/*
 * Chains post-processors. PostProcessorSequence passes each child from the "processors" array,
 * through each(), the same ids vector and add_special_tokens flag, so each step works on what the
 * steps before it left.
 */
#include "post_processors/kinds.hpp"
#include "stage.hpp"

namespace tarnwick::tokenizer::post_processors {

namespace {

class PostProcessorSequence final : public Sequence<PostProcessor> {
public:
    using Sequence::Sequence;
    void process(std::vector<std::uint32_t>& ids, bool add_special_tokens) const override {
        each([&](const PostProcessor& step) { step.process(ids, add_special_tokens); });
    }
};

}  // namespace

Result<PostProcessorPtr> make_sequence(const JsonFields& fields) {
    return read_sequence<PostProcessorSequence>(fields, "processors", make_post_processor);
}

}  // namespace tarnwick::tokenizer::post_processors
