#include "post_processors/kinds.hpp"

#include <fmt/format.h>

namespace tarnwick::tokenizer::post_processors {

namespace {

class Sequence final : public PostProcessor {
public:
    explicit Sequence(std::vector<PostProcessorPtr> steps) : steps_(std::move(steps)) {}
    void process(std::vector<std::uint32_t>& ids, bool add_special_tokens) const override {
        for (const auto& step : steps_) step->process(ids, add_special_tokens);
    }

private:
    std::vector<PostProcessorPtr> steps_;
};

}  // namespace

Result<PostProcessorPtr> make_sequence(const JsonFields& fields) {
    TARNWICK_TRY(const Json* list, fields.required("processors"));
    if (!list->is_array()) return fields.invalid("processors", "an array");
    std::vector<PostProcessorPtr> steps;
    for (std::size_t i = 0; i < list->size(); ++i) {
        auto step = make_post_processor((*list)[i]);
        if (!step) return fields.error(fmt::format("processors[{}]: {}", i, step.error().message()));
        steps.push_back(std::move(step).value());
    }
    return PostProcessorPtr(new Sequence(std::move(steps)));
}

}  // namespace tarnwick::tokenizer::post_processors
