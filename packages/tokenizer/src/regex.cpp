/*
 * Wraps Oniguruma. It registers UTF-8 with the library once, compiles and searches Regex objects,
 * and turns library error codes into messages. Compilation first tries a copy of the pattern whose
 * top-level alternatives end in possessive repeats. If that copy does not compile, it falls back
 * to the pattern as written, and the Regex always keeps the written text for messages. Searches
 * reuse one match region per thread.
 */
#include "regex.hpp"

#include <tarnwick/utf8.hpp>

#include <oniguruma.h>

#include <fmt/format.h>

#include <algorithm>
#include <vector>

namespace tarnwick::tokenizer {

namespace {

// Compile errors pass their error info so the message can name the offending part; search errors
// pass none. A negative length gives an empty message.
std::string onig_message(int code, OnigErrorInfo* info) {
    OnigUChar text[ONIG_MAX_ERROR_MESSAGE_LEN];
    const int length = info ? onig_error_code_to_str(text, code, info) : onig_error_code_to_str(text, code);
    return std::string(reinterpret_cast<const char*>(text), length > 0 ? static_cast<std::size_t>(length) : 0);
}

// One match region per thread, reused by every search.
struct RegionHolder {
    OnigRegion* region = onig_region_new();
    ~RegionHolder() { onig_region_free(region, 1); }
};

}  // namespace

void initialize_oniguruma() {
    // The static lambda runs only once even with many threads, so onig_initialize is not repeated.
    static const bool initialized = [] {
        OnigEncoding encodings[] = {ONIG_ENCODING_UTF8};
        onig_initialize(encodings, 1);
        return true;
    }();
    (void)initialized;
}

std::string without_tail_backtracking(std::string_view pattern) {
    std::string out(pattern);
    // In extended mode white space and comments may stand at the end of an alternative.
    for (std::size_t at = pattern.find("(?"); at != std::string_view::npos; at = pattern.find("(?", at + 2)) {
        // An inline option group such as (?ix) turns on extended mode, and then the pattern is
        // returned unchanged.
        const std::size_t options_end = std::min(pattern.find_first_not_of("imxa-", at + 2), pattern.size());
        if (pattern.substr(at + 2, options_end - (at + 2)).find('x') != std::string_view::npos) return out;
    }
    // Which characters are unescaped quantifiers outside any class, and which `|` end a top-level
    // alternative.
    std::vector<bool> quantifier(pattern.size(), false);
    std::vector<std::size_t> ends;
    int groups = 0;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        const char c = pattern[i];
        if (c == '\\') {
            ++i;
            // \p{L}, \x{41} and the like are one atom.
            if (i + 1 < pattern.size() && pattern[i + 1] == '{') i = std::min(pattern.find('}', i), pattern.size());
        } else if (c == '{') {
            // {n}, {n,} and {n,m} repeat; any other brace is a literal.
            const std::size_t close = pattern.find('}', i);
            // "{2,5}" moves i to its "}" and marks that as the quantifier, so a following "+" is
            // seen as modifying a repeat; "{a}" stays literal.
            if (close != std::string_view::npos && close > i + 1 &&
                pattern.substr(i + 1, close - i - 1).find_first_not_of("0123456789,") == std::string_view::npos) {
                i = close;
                quantifier[i] = true;
            }
        } else if (c == '[') {
            // Classes nest; a `]` first in a class (after an optional `^`) is a member.
            int classes = 1;
            if (i + 1 < pattern.size() && pattern[i + 1] == '^') ++i;
            if (i + 1 < pattern.size() && pattern[i + 1] == ']') ++i;
            // The loop leaves i on the closing "]", so nothing inside a class is taken as a
            // quantifier or as "|".
            while (classes > 0 && ++i < pattern.size()) {
                if (pattern[i] == '\\') ++i;
                else if (pattern[i] == '[') ++classes;
                else if (pattern[i] == ']') --classes;
            }
        } else if (c == '(') {
            ++groups;
        } else if (c == ')') {
            groups = std::max(groups - 1, 0);
        } else if (c == '|' && groups == 0) {
            ends.push_back(i);
        } else if (c == '+' || c == '*' || c == '?') {
            quantifier[i] = true;
        }
    }
    ends.push_back(pattern.size());
    // Only a plain greedy `+` or `*`: one after another quantifier is already possessive or lazy.
    for (auto end = ends.rbegin(); end != ends.rend(); ++end) {
        const std::size_t q = *end - 1;
        // A top-level alternative's last repeat is followed only by the end of the match, so
        // giving back characters never helps it. An added "+" makes the repeat possessive and
        // skips that backtracking: "ab+|c*" becomes "ab++|c*+".
        if (*end == 0 || !quantifier[q] || (pattern[q] != '+' && pattern[q] != '*')) continue;
        if (q > 0 && quantifier[q - 1]) continue;
        // Ends are visited from the last, so each insertion leaves the earlier positions valid.
        out.insert(*end, 1, '+');
    }
    return out;
}

void Regex::Deleter::operator()(void* regex) const { onig_free(static_cast<OnigRegex>(regex)); }

Result<Regex> Regex::compile(std::string_view pattern) {
    initialize_oniguruma();
    const auto compile_as = [](std::string_view text, OnigRegex& regex, OnigErrorInfo& info) {
        const auto* begin = reinterpret_cast<const OnigUChar*>(text.data());
        return onig_new(&regex, begin, begin + text.size(), ONIG_OPTION_NONE, ONIG_ENCODING_UTF8, ONIG_SYNTAX_DEFAULT,
                        &info);
    };
    OnigRegex regex = nullptr;
    OnigErrorInfo info;
    const std::string lean = without_tail_backtracking(pattern);
    // The lean form is compiled only when it differs from the pattern. If it fails, the written
    // pattern is compiled and its error is the one reported.
    if (lean != pattern && compile_as(lean, regex, info) == ONIG_NORMAL) return Regex(std::string(pattern), regex);
    const int code = compile_as(pattern, regex, info);
    if (code != ONIG_NORMAL) return Error(fmt::format("invalid regex `{}`: {}", pattern, onig_message(code, &info)));
    return Regex(std::string(pattern), regex);
}

Result<Regex> Regex::literal(std::string_view literal) {
    // The characters that have a meaning in a pattern; a backslash makes each of them literal.
    static constexpr std::string_view kSpecial = "\\.+*?()|[]{}^$#&-~";
    std::string escaped;
    escaped.reserve(literal.size() * 2);
    // Every special character is plain ASCII, so bytes of multi-byte UTF-8 characters are never
    // escaped; "a.b" becomes "a\.b".
    for (const char ch : literal) {
        if (kSpecial.find(ch) != std::string_view::npos) escaped += '\\';
        escaped += ch;
    }
    return compile(escaped);
}

Result<bool> Regex::search(std::string_view text, std::size_t from, std::size_t& start, std::size_t& end) const {
    static thread_local RegionHolder holder;
    const auto* begin = reinterpret_cast<const OnigUChar*>(text.data());
    const auto* stop = begin + text.size();
    // The search runs from byte `from` to the end. Because the whole text is passed as the
    // subject, anchors and look-behind still see what precedes `from`.
    const int at = onig_search(static_cast<OnigRegex>(regex_.get()), begin, stop, begin + from, stop, holder.region,
                               ONIG_OPTION_NONE);
    if (at == ONIG_MISMATCH) return false;
    if (at < 0) return Error(fmt::format("regex `{}` failed: {}", pattern_, onig_message(at, nullptr)));
    // start and end are written only on a match, as byte offsets of the whole match within text.
    start = static_cast<std::size_t>(holder.region->beg[0]);
    end = static_cast<std::size_t>(holder.region->end[0]);
    return true;
}

std::size_t Regex::next_char_length(std::string_view text, std::size_t at) {
    // `at` must index a byte inside text; the length is read from the lead byte alone.
    return utf8_sequence_length(static_cast<unsigned char>(text[at]));
}

}  // namespace tarnwick::tokenizer
