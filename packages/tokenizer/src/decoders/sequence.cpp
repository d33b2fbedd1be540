#include "decoders/kinds.hpp"

#include <fmt/format.h>

namespace tarnwick::tokenizer::decoders {

namespace {

class Sequence final : public Decoder {
public:
    explicit Sequence(std::vector<DecoderPtr> steps) : steps_(std::move(steps)) {}
    Result<void> decode_chain(std::vector<std::string>& tokens) const override {
        for (const auto& step : steps_) TARNWICK_TRY_VOID(step->decode_chain(tokens));
        return {};
    }

private:
    std::vector<DecoderPtr> steps_;
};

}  // namespace

Result<DecoderPtr> make_sequence(const JsonFields& fields) {
    TARNWICK_TRY(const Json* list, fields.required("decoders"));
    if (!list->is_array()) return fields.invalid("decoders", "an array");
    std::vector<DecoderPtr> steps;
    for (std::size_t i = 0; i < list->size(); ++i) {
        auto step = make_decoder((*list)[i]);
        if (!step) return fields.error(fmt::format("decoders[{}]: {}", i, step.error().message()));
        steps.push_back(std::move(step).value());
    }
    return DecoderPtr(new Sequence(std::move(steps)));
}

}  // namespace tarnwick::tokenizer::decoders
