#include "pre_tokenizers/kinds.hpp"

#include <fmt/format.h>

#include <vector>

namespace tarnwick::tokenizer::pre_tokenizers {

namespace {

class Sequence final : public PreTokenizer {
public:
    explicit Sequence(std::vector<PreTokenizerPtr> steps) : steps_(std::move(steps)) {}
    Result<void> pre_tokenize(PreTokenized& text) const override {
        for (const auto& step : steps_) TARNWICK_TRY_VOID(step->pre_tokenize(text));
        return {};
    }

private:
    std::vector<PreTokenizerPtr> steps_;
};

}  // namespace

Result<PreTokenizerPtr> make_sequence(const JsonFields& fields) {
    TARNWICK_TRY(const Json* list, fields.required("pretokenizers"));
    if (!list->is_array()) return fields.invalid("pretokenizers", "an array");
    std::vector<PreTokenizerPtr> steps;
    for (std::size_t i = 0; i < list->size(); ++i) {
        auto step = make_pre_tokenizer((*list)[i]);
        if (!step) return fields.error(fmt::format("pretokenizers[{}]: {}", i, step.error().message()));
        steps.push_back(std::move(step).value());
    }
    return PreTokenizerPtr(new Sequence(std::move(steps)));
}

}  // namespace tarnwick::tokenizer::pre_tokenizers
