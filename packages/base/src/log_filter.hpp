#pragma once
// Level directives: "warn", "tarnwick_core=debug,info", "tarnwick_server" (every level there).

#include <tarnwick/error.hpp>
#include <tarnwick/log.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::log {

class Filter {
public:
    static Filter default_info();
    static Filter off();
    static Result<Filter> parse(std::string_view directives);

    bool enabled(Level level, std::string_view target) const;

private:
    // Lowest level that passes; empty means nothing passes ("off").
    using Threshold = std::optional<Level>;
    struct Directive {
        std::string target;
        Threshold threshold;
    };

    std::optional<Threshold> fallback_;  // from a bare level; absent: uncovered targets log nothing
    std::vector<Directive> by_target_;   // sorted longest target first
};

}  // namespace tarnwick::log
