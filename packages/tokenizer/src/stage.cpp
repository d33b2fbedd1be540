/*
 * Counts Sequence nesting depth-first with an explicit stack of (list, depth) levels, so a deep
 * file is measured without recursing.
 */
#include "stage.hpp"

namespace tarnwick::tokenizer {

std::size_t sequence_nesting(const Json& list, std::string_view key, std::size_t limit) {
    struct Level {
        const Json* list;
        std::size_t depth;
    };
    std::vector<Level> pending{{&list, 1}};
    std::size_t deepest = 0;
    // Stops once a level past `limit` is popped: with limit 64 the result is at most 65. Only
    // object steps typed Sequence whose `key` member is an array add a level.
    while (!pending.empty() && deepest <= limit) {
        const Level level = pending.back();
        pending.pop_back();
        deepest = std::max(deepest, level.depth);
        for (const Json& step : *level.list) {
            if (!step.is_object()) continue;
            const auto type = step.find("type");
            const auto inner = step.find(key);
            if (type != step.end() && *type == "Sequence" && inner != step.end() && inner->is_array())
                pending.push_back({&*inner, level.depth + 1});
        }
    }
    return deepest;
}

}  // namespace tarnwick::tokenizer
