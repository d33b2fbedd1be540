/*
 * Measures and strips Unicode White_Space at either end of a byte string, one whole, validly
 * encoded character at a time. leading_white_space decodes only the first sequence, and
 * trailing_white_space tries the last one, two and three bytes in turn as a candidate sequence.
 * The trim functions repeat these until neither end reports a space.
 */
#include <tarnwick/unicode_space.hpp>

#include <tarnwick/utf8.hpp>

namespace tarnwick {

namespace {

// No White_Space character takes more than three bytes.
constexpr std::size_t kLongestWhiteSpace = 3;

}  // namespace

std::size_t leading_white_space(std::string_view text) {
    if (text.empty()) return 0;
    const std::size_t length = utf8_sequence_length(static_cast<unsigned char>(text[0]));
    if (length > kLongestWhiteSpace || length > text.size()) return 0;
    const std::string_view sequence = text.substr(0, length);
    if (!is_valid_utf8(sequence)) return 0;
    std::size_t i = 0;
    return is_white_space(next_code_point(sequence, i)) ? length : 0;
}

std::size_t trailing_white_space(std::string_view text) {
    // Shorter suffixes are tried first: for "z\xe2\x80\xa8" lengths 1 and 2 do not form a valid
    // white-space sequence, so 3 is returned.
    for (std::size_t length = 1; length <= kLongestWhiteSpace && length <= text.size(); ++length) {
        if (leading_white_space(text.substr(text.size() - length)) == length) return length;
    }
    return 0;
}

std::string_view trim_leading_white_space(std::string_view text) {
    while (const std::size_t n = leading_white_space(text)) text.remove_prefix(n);
    return text;
}

std::string_view trim_trailing_white_space(std::string_view text) {
    while (const std::size_t n = trailing_white_space(text)) text.remove_suffix(n);
    return text;
}

std::string_view trim_white_space(std::string_view text) {
    return trim_trailing_white_space(trim_leading_white_space(text));
}

}  // namespace tarnwick
