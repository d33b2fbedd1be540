#pragma once
// Oniguruma patterns (UTF-8, the library's default syntax) and their non-overlapping matches.

#include <tarnwick/error.hpp>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace tarnwick::tokenizer {

// Prepares Oniguruma's UTF-8 tables once per process; every use of the library calls it first.
void initialize_oniguruma();

// The pattern with the greedy `+` or `*` that ends a top-level alternative made possessive. A
// search stops at the first way a match ends, so such a quantifier is never backtracked into, yet
// the engine would keep a backtracking entry per repeat: a prompt that is one long word would hold
// tens of bytes per character. Patterns in extended mode are left as they are.
std::string without_tail_backtracking(std::string_view pattern);

class Regex {
public:
    static Result<Regex> compile(std::string_view pattern);
    // A pattern that matches `literal` exactly.
    static Result<Regex> literal(std::string_view literal);

    // Calls `on_match(start, end)` for each match from left to right. An empty match right where
    // the previous match ended is skipped, so the walk always advances.
    template <class OnMatch>
    Result<void> for_each_match(std::string_view text, OnMatch&& on_match) const {
        std::size_t from = 0;
        std::size_t last_end = std::string_view::npos;
        while (from <= text.size()) {
            std::size_t start = 0, end = 0;
            TARNWICK_TRY(const bool found, search(text, from, start, end));
            if (!found) break;
            if (start == end && end == last_end) {
                if (from == text.size()) break;
                from += next_char_length(text, from);
                continue;
            }
            on_match(start, end);
            from = end;
            last_end = end;
        }
        return {};
    }

    const std::string& pattern() const { return pattern_; }

private:
    struct Deleter {
        void operator()(void* regex) const;
    };
    Regex(std::string pattern, void* regex) : pattern_(std::move(pattern)), regex_(regex) {}
    Result<bool> search(std::string_view text, std::size_t from, std::size_t& start, std::size_t& end) const;
    static std::size_t next_char_length(std::string_view text, std::size_t at);

    std::string pattern_;
    std::unique_ptr<void, Deleter> regex_;
};

}  // namespace tarnwick::tokenizer
