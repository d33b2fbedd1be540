/*
 * Runs the steps read from the "pretokenizers" array one after another on the same PreTokenized
 * text, so each step cuts what the steps before it produced. make_pre_tokenizer builds the steps,
 * so sequences may nest.
 */
#include "pre_tokenizers/kinds.hpp"
#include "stage.hpp"

namespace tarnwick::tokenizer::pre_tokenizers {

namespace {

class PreTokenizerSequence final : public Sequence<PreTokenizer> {
public:
    using Sequence::Sequence;
    Result<void> pre_tokenize(PreTokenized& text) const override {
        return each([&](const PreTokenizer& step) { return step.pre_tokenize(text); });
    }
};

}  // namespace

Result<PreTokenizerPtr> make_sequence(const JsonFields& fields) {
    return read_sequence<PreTokenizerSequence>(fields, "pretokenizers", make_pre_tokenizer);
}

}  // namespace tarnwick::tokenizer::pre_tokenizers
