/*
 * Parses level directives into a Filter and answers whether a level passes for a target. parse
 * splits the value on commas. Each piece sets either the fallback threshold or a per-target
 * threshold. The per-target list is then ordered so that enabled can stop at the first target that
 * is a prefix of the event's target.
 */
#include "log_filter.hpp"

#include <algorithm>
#include <cctype>

namespace tarnwick::log {
namespace {

// Only the bytes std::isspace counts as white space in the C locale are trimmed.
std::string_view trim(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
}

struct ParsedLevel {
    bool valid = false;
    std::optional<Level> threshold;  // empty for "off"
};

// A level name in any case, or its digit.
ParsedLevel parse_level(std::string_view text) {
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    // The digits run opposite to the Level numbering: "5" is trace, "1" is error and "0" is off.
    if (lower == "trace" || lower == "5") return {true, Level::trace};
    if (lower == "debug" || lower == "4") return {true, Level::debug};
    if (lower == "info" || lower == "3") return {true, Level::info};
    if (lower == "warn" || lower == "2") return {true, Level::warn};
    if (lower == "error" || lower == "1") return {true, Level::error};
    if (lower == "off" || lower == "0") return {true, std::nullopt};
    return {};
}

bool passes(const std::optional<Level>& threshold, Level level) {
    // An empty threshold passes nothing. Otherwise levels at or above it pass, so a warn threshold
    // lets warn and error through.
    return threshold && static_cast<int>(level) >= static_cast<int>(*threshold);
}

}  // namespace

Filter Filter::default_info() {
    Filter f;
    f.fallback_ = Threshold(Level::info);
    return f;
}

Filter Filter::off() {
    Filter f;
    f.fallback_ = Threshold();
    return f;
}

Result<Filter> Filter::parse(std::string_view directives) {
    // A value with no bare level leaves fallback_ absent, so "tarnwick_core=debug" on its own
    // silences every other target.
    Filter f;
    std::size_t start = 0;
    // The <= lets the piece after the last comma count. Empty pieces, as in "warn,,", are skipped.
    while (start <= directives.size()) {
        const std::size_t comma = std::min(directives.find(',', start), directives.size());
        const std::string_view directive = trim(directives.substr(start, comma - start));
        start = comma + 1;
        if (directive.empty()) continue;

        const std::size_t eq = directive.find('=');
        if (eq == std::string_view::npos) {
            if (const ParsedLevel level = parse_level(directive); level.valid) {
                // A later bare level replaces an earlier one. A bare word that is not a level
                // names a target that logs every level.
                f.fallback_ = level.threshold;
            } else {
                f.by_target_.push_back({std::string(directive), Threshold(Level::trace)});
            }
            continue;
        }
        const std::string_view target = trim(directive.substr(0, eq));
        const std::string_view level_text = trim(directive.substr(eq + 1));
        if (target.empty()) return Error("directive `" + std::string(directive) + "` names no target");
        const ParsedLevel level = parse_level(level_text);
        if (!level.valid) {
            return Error("invalid level `" + std::string(level_text) + "` in directive `" + std::string(directive) +
                         "` (expected trace, debug, info, warn, error, off or 0-5)");
        }
        f.by_target_.push_back({std::string(target), level.threshold});
    }
    // Longest target decides; of two equal targets the later directive wins.
    std::reverse(f.by_target_.begin(), f.by_target_.end());
    // Reversing first makes the stable sort keep later directives ahead of earlier ones of the
    // same length. "a=warn,a=debug" ends as [a=debug, a=warn], so debug decides.
    std::stable_sort(f.by_target_.begin(), f.by_target_.end(),
                     [](const Directive& a, const Directive& b) { return a.target.size() > b.target.size(); });
    return f;
}

bool Filter::enabled(Level level, std::string_view target) const {
    for (const Directive& d : by_target_) {
        // Matching is by plain prefix, so a "tarnwick" directive also covers "tarnwick_core"
        // unless a longer directive matches first.
        if (target.substr(0, d.target.size()) == d.target) return passes(d.threshold, level);
    }
    return fallback_ && passes(*fallback_, level);
}

}  // namespace tarnwick::log
