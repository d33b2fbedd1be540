#include "encoding_limits.hpp"
#include "normalizers/kinds.hpp"
#include "stage.hpp"

namespace tarnwick::tokenizer::normalizers {

namespace {

class NormalizerSequence final : public Sequence<Normalizer> {
public:
    using Sequence::Sequence;
    Result<void> normalize(std::string& text) const override {
        // Each step grows the text by a bounded factor at most, or checks its own growth; the chain
        // is what could multiply it without bound.
        return each([&](const Normalizer& step) -> Result<void> {
            TARNWICK_TRY_VOID(step.normalize(text));
            return check_text_size(text.size(), "normalizer");
        });
    }
};

}  // namespace

Result<NormalizerPtr> make_sequence(const JsonFields& fields) {
    return read_sequence<NormalizerSequence>(fields, "normalizers", make_normalizer);
}

}  // namespace tarnwick::tokenizer::normalizers
