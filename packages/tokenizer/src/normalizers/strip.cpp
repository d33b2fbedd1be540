/*
 * Two normalizers that drop parts of the text. Strip trims white space from either or both ends,
 * as strip_left and strip_right say (both default to true). StripAccents removes every code point
 * that unicode::is_mark reports and copies the bytes of all others unchanged.
 */
#include "normalizers/kinds.hpp"
#include "unicode.hpp"

#include <tarnwick/unicode_space.hpp>
#include <tarnwick/utf8.hpp>

#include <string_view>

namespace tarnwick::tokenizer::normalizers {

namespace {

class Strip final : public Normalizer {
public:
    Strip(bool left, bool right) : left_(left), right_(right) {}
    Result<void> normalize(std::string& text) const override {
        std::string_view kept = text;
        if (left_) kept = trim_leading_white_space(kept);
        if (right_) kept = trim_trailing_white_space(kept);
        // kept points into text, so it is copied into a new string before text is overwritten.
        text = std::string(kept);
        return {};
    }

private:
    bool left_, right_;
};

class StripAccents final : public Normalizer {
public:
    Result<void> normalize(std::string& text) const override {
        std::string out;
        out.reserve(text.size());
        for (std::size_t i = 0; i < text.size();) {
            const std::size_t begin = i;
            if (!unicode::is_mark(next_code_point(text, i))) out.append(text, begin, i - begin);
        }
        text.swap(out);
        return {};
    }
};

}  // namespace

Result<NormalizerPtr> make_strip(const JsonFields& fields) {
    TARNWICK_TRY(const bool left, fields.boolean_or("strip_left", true));
    TARNWICK_TRY(const bool right, fields.boolean_or("strip_right", true));
    return NormalizerPtr(new Strip(left, right));
}

Result<NormalizerPtr> make_strip_accents(const JsonFields&) { return NormalizerPtr(new StripAccents()); }

}  // namespace tarnwick::tokenizer::normalizers
