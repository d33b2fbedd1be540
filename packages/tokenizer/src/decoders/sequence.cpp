/*
 * Builds a decoder from the "decoders" array, each element made by make_decoder. It runs the steps
 * in order over the same token list, so each step sees the list as the step before left it.
 */
#include "decoders/kinds.hpp"
#include "stage.hpp"

namespace tarnwick::tokenizer::decoders {

namespace {

class DecoderSequence final : public Sequence<Decoder> {
public:
    using Sequence::Sequence;
    Result<void> decode_chain(std::vector<std::string>& tokens) const override {
        return each([&](const Decoder& step) { return step.decode_chain(tokens); });
    }
};

}  // namespace

Result<DecoderPtr> make_sequence(const JsonFields& fields) {
    return read_sequence<DecoderSequence>(fields, "decoders", make_decoder);
}

}  // namespace tarnwick::tokenizer::decoders
