#pragma once
// How a piece is cut at the matches of a pattern: the matches and the text between them become
// pieces, then the behaviour drops or merges some of them.

#include "json_fields.hpp"
#include "pre_tokenized.hpp"
#include "regex.hpp"

#include <tarnwick/utf8.hpp>

#include <cstddef>
#include <span>
#include <string_view>
#include <vector>

namespace tarnwick::tokenizer::pre_tokenizers {

enum class SplitBehavior { removed, isolated, merged_with_previous, merged_with_next, contiguous };

Result<SplitBehavior> read_behavior(const JsonFields& fields, std::string_view key);
Result<SplitBehavior> read_behavior_or(const JsonFields& fields, std::string_view key, SplitBehavior fallback);

struct MatchEvent {
    std::size_t begin, end;
    bool is_match;
};

// Emits the pieces that `behavior` keeps of `events`, which cover the piece in order.
void apply_behavior(std::span<const MatchEvent> events, SplitBehavior behavior, PieceSink& sink);

// The events of a pattern's matches in `text` (a Regex or a Pattern); `invert` swaps matches and
// the text between them.
template <class Matcher>
Result<void> match_events(const Matcher& matcher, std::string_view text, bool invert, std::vector<MatchEvent>& events);

// The events of the characters for which `is_delimiter` holds, each its own match.
template <class Predicate>
void char_events(std::string_view text, Predicate&& is_delimiter, std::vector<MatchEvent>& events);

// Reusable event list for the calling thread.
std::vector<MatchEvent>& event_scratch();

}  // namespace tarnwick::tokenizer::pre_tokenizers

namespace tarnwick::tokenizer::pre_tokenizers {

template <class Matcher>
Result<void> match_events(const Matcher& matcher, std::string_view text, bool invert, std::vector<MatchEvent>& events) {
    events.clear();
    std::size_t previous = 0;
    TARNWICK_TRY_VOID(matcher.for_each_match(text, [&](std::size_t start, std::size_t end) {
        if (previous != start) events.push_back({previous, start, invert});
        events.push_back({start, end, !invert});
        previous = end;
    }));
    if (previous != text.size()) events.push_back({previous, text.size(), invert});
    return {};
}

template <class Predicate>
void char_events(std::string_view text, Predicate&& is_delimiter, std::vector<MatchEvent>& events) {
    events.clear();
    std::size_t gap = 0;
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t begin = i;
        if (!is_delimiter(next_code_point(text, i))) continue;
        if (gap < begin) events.push_back({gap, begin, false});
        events.push_back({begin, i, true});
        gap = i;
    }
    if (gap < text.size()) events.push_back({gap, text.size(), false});
}

}  // namespace tarnwick::tokenizer::pre_tokenizers
