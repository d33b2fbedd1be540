#include "normalizers/kinds.hpp"
#include "unicode.hpp"

#include <tarnwick/utf8.hpp>

namespace tarnwick::tokenizer::normalizers {

namespace {

class Strip final : public Normalizer {
public:
    Strip(bool left, bool right) : left_(left), right_(right) {}
    Result<void> normalize(std::string& text) const override {
        std::size_t begin = 0, end = text.size();
        if (left_) {
            while (begin < end) {
                std::size_t i = begin;
                if (!unicode::is_whitespace(next_code_point(text, i))) break;
                begin = i;
            }
        }
        if (right_) {
            while (end > begin) {
                std::size_t i = end;
                if (!unicode::is_whitespace(previous_code_point(text, i))) break;
                end = i;
            }
        }
        text = text.substr(begin, end - begin);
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
