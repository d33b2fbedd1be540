#include "normalizers/kinds.hpp"

#include <fmt/format.h>

#include <vector>

namespace tarnwick::tokenizer::normalizers {

namespace {

class Sequence final : public Normalizer {
public:
    explicit Sequence(std::vector<NormalizerPtr> steps) : steps_(std::move(steps)) {}
    Result<void> normalize(std::string& text) const override {
        for (const auto& step : steps_) TARNWICK_TRY_VOID(step->normalize(text));
        return {};
    }

private:
    std::vector<NormalizerPtr> steps_;
};

}  // namespace

Result<NormalizerPtr> make_sequence(const JsonFields& fields) {
    TARNWICK_TRY(const Json* list, fields.required("normalizers"));
    if (!list->is_array()) return fields.invalid("normalizers", "an array");
    std::vector<NormalizerPtr> steps;
    for (std::size_t i = 0; i < list->size(); ++i) {
        auto step = make_normalizer((*list)[i]);
        if (!step) return fields.error(fmt::format("normalizers[{}]: {}", i, step.error().message()));
        steps.push_back(std::move(step).value());
    }
    return NormalizerPtr(new Sequence(std::move(steps)));
}

}  // namespace tarnwick::tokenizer::normalizers
