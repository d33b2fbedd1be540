/*
 * Reads behaviour names from JSON and applies a behaviour to an ordered list of match events,
 * emitting the ranges it keeps. Callers fill the per-thread list from event_scratch with
 * match_events or char_events before calling apply_behavior.
 */
#include "pre_tokenizers/split_behavior.hpp"

#include <fmt/format.h>

namespace tarnwick::tokenizer::pre_tokenizers {

Result<SplitBehavior> read_behavior(const JsonFields& fields, std::string_view key) {
    TARNWICK_TRY(const std::string name, fields.string(key));
    if (name == "Removed") return SplitBehavior::removed;
    if (name == "Isolated") return SplitBehavior::isolated;
    if (name == "MergedWithPrevious") return SplitBehavior::merged_with_previous;
    if (name == "MergedWithNext") return SplitBehavior::merged_with_next;
    if (name == "Contiguous") return SplitBehavior::contiguous;
    return fields.invalid(key, "one of Removed, Isolated, MergedWithPrevious, MergedWithNext, Contiguous");
}

// Only a missing key falls back to the default; a key holding an unknown name is still an error.
Result<SplitBehavior> read_behavior_or(const JsonFields& fields, std::string_view key, SplitBehavior fallback) {
    if (!fields.find(key)) return fallback;
    return read_behavior(fields, key);
}

void apply_behavior(std::span<const MatchEvent> events, SplitBehavior behavior, PieceSink& sink) {
    switch (behavior) {
        case SplitBehavior::removed:
            for (const auto& e : events)
                if (!e.is_match) sink.emit(e.begin, e.end);
            return;
        case SplitBehavior::isolated:
            for (const auto& e : events) sink.emit(e.begin, e.end);
            return;
        case SplitBehavior::contiguous:
        // Take events "a", "-", "b", "-" where "-" matches. merged_with_previous extends a piece
        // only with a match that follows a gap, giving "a-" and "b-". Contiguous joins runs of the
        // same kind, so digit matches "1", "2" become "12".
        case SplitBehavior::merged_with_previous: {
            bool have = false, previous_match = false;
            std::size_t begin = 0, end = 0;
            for (const auto& e : events) {
                const bool extend = behavior == SplitBehavior::contiguous ? e.is_match == previous_match
                                                                          : e.is_match && !previous_match;
                if (extend && have) {
                    end = e.end;
                } else {
                    if (have) sink.emit(begin, end);
                    begin = e.begin;
                    end = e.end;
                    have = true;
                }
                previous_match = e.is_match;
            }
            if (have) sink.emit(begin, end);
            return;
        }
        case SplitBehavior::merged_with_next: {
            // Walks backwards: a match joins the piece that follows it.
            std::vector<std::pair<std::size_t, std::size_t>> pieces;
            bool previous_match = false;
            for (auto it = events.rbegin(); it != events.rend(); ++it) {
                // A match joins the piece after it only if that piece began with a gap. So "--a"
                // gives "-" and "-a", and a trailing match stays alone.
                if (it->is_match && !previous_match && !pieces.empty()) pieces.back().first = it->begin;
                else pieces.emplace_back(it->begin, it->end);
                previous_match = it->is_match;
            }
            for (auto it = pieces.rbegin(); it != pieces.rend(); ++it) sink.emit(it->first, it->second);
            return;
        }
    }
}

// thread_local keeps threads from sharing the list. match_events and char_events clear it first,
// so events from the previous piece never carry into the next.
std::vector<MatchEvent>& event_scratch() {
    static thread_local std::vector<MatchEvent> events;
    return events;
}

}  // namespace tarnwick::tokenizer::pre_tokenizers
