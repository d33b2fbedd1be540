#pragma once
// What the four stages (normalizer, pre-tokenizer, post-processor, decoder) share: each kind is
// built from its JSON object by the factory that its "type" names, and a Sequence kind chains
// several of the same stage.

#include "json_fields.hpp"

#include <tarnwick/error.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace tarnwick::tokenizer {

template <class Stage>
using StagePtr = std::unique_ptr<const Stage>;

// One kind of a stage: its "type" and the factory that reads the rest of its fields.
template <class Stage>
struct StageKind {
    std::string_view type;
    Result<StagePtr<Stage>> (*make)(const JsonFields& fields);
};

// Builds the kind that the object's "type" names; `stage` names the stage in errors, as in
// "normalizer `Replace`: missing field `content`" or "unknown normalizer type `Foo`".
template <class Stage>
Result<StagePtr<Stage>> make_stage(const Json& object, std::string_view stage,
                                   std::span<const StageKind<Stage>> kinds) {
    TARNWICK_TRY(const std::string type, component_type(object, stage));
    for (const StageKind<Stage>& kind : kinds)
        if (kind.type == type) return kind.make(JsonFields(object, fmt::format("{} `{}`", stage, type)));
    return Error(fmt::format("unknown {} type `{}`", stage, type));
}

// The steps of a Sequence kind; each stage's Sequence implements its one operation with `each`.
template <class Stage>
class Sequence : public Stage {
public:
    explicit Sequence(std::vector<StagePtr<Stage>> steps) : steps_(std::move(steps)) {}

protected:
    // Applies `operation` to each step in turn; where it returns a result, the first error stops.
    template <class Operation, class Outcome = std::invoke_result_t<Operation&, const Stage&>>
    Outcome each(Operation&& operation) const {
        if constexpr (std::is_void_v<Outcome>) {
            for (const auto& step : steps_) operation(*step);
        } else {
            for (const auto& step : steps_) TARNWICK_TRY_VOID(operation(*step));
            return {};
        }
    }

private:
    std::vector<StagePtr<Stage>> steps_;
};

// No real tokenizer nests Sequence stages more than a few levels; building each level recurses,
// so a deeper file is refused before it can exhaust the stack.
inline constexpr std::size_t kMaxSequenceNesting = 64;

// How many Sequence levels `list` holds, itself counted, found without recursing; stops counting
// past `limit`.
std::size_t sequence_nesting(const Json& list, std::string_view key, std::size_t limit);

// Builds the Sequence kind `Kind` from the array in field `key`, each step by `make_step`; a step
// that fails is named by its place, as in "normalizers[1]: ...".
template <class Kind, class Stage>
Result<StagePtr<Stage>> read_sequence(const JsonFields& fields, std::string_view key,
                                      Result<StagePtr<Stage>> (*make_step)(const Json& object)) {
    TARNWICK_TRY(const Json* list, fields.required(key));
    if (!list->is_array()) return fields.invalid(key, "an array");
    if (sequence_nesting(*list, key, kMaxSequenceNesting) > kMaxSequenceNesting)
        return fields.error(
            fmt::format("field `{}` nests Sequence stages more than {} levels deep", key, kMaxSequenceNesting));
    std::vector<StagePtr<Stage>> steps;
    steps.reserve(list->size());
    for (std::size_t i = 0; i < list->size(); ++i) {
        auto step = make_step((*list)[i]);
        if (!step) return fields.error(fmt::format("{}[{}]: {}", key, i, step.error().message()));
        steps.push_back(std::move(step).value());
    }
    return StagePtr<Stage>(new Kind(std::move(steps)));
}

}  // namespace tarnwick::tokenizer
