#include "normalizers/kinds.hpp"
#include "stage.hpp"

namespace tarnwick::tokenizer::normalizers {

namespace {

class NormalizerSequence final : public Sequence<Normalizer> {
public:
    using Sequence::Sequence;
    Result<void> normalize(std::string& text) const override {
        return each([&](const Normalizer& step) { return step.normalize(text); });
    }
};

}  // namespace

Result<NormalizerPtr> make_sequence(const JsonFields& fields) {
    return read_sequence<NormalizerSequence>(fields, "normalizers", make_normalizer);
}

}  // namespace tarnwick::tokenizer::normalizers
