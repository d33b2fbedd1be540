/*
 * Replaces every match of the "pattern" field, a String or Regex object, with the "content"
 * string. Matching, building and the size check all happen in Pattern::replace_all, so this class
 * only holds the two parts and skips empty text.
 */
#include "normalizers/kinds.hpp"
#include "pattern.hpp"

namespace tarnwick::tokenizer::normalizers {

namespace {

class Replace final : public Normalizer {
public:
    Replace(Pattern pattern, std::string content) : pattern_(std::move(pattern)), content_(std::move(content)) {}
    Result<void> normalize(std::string& text) const override {
        // Nothing matches in an empty text, not even a pattern that matches nothing.
        if (text.empty()) return {};
        return pattern_.replace_all(text, content_);
    }

private:
    Pattern pattern_;
    std::string content_;
};

}  // namespace

Result<NormalizerPtr> make_replace(const JsonFields& fields) {
    TARNWICK_TRY(Pattern pattern, Pattern::from_json(fields, "pattern"));
    TARNWICK_TRY(std::string content, fields.string("content"));
    return NormalizerPtr(new Replace(std::move(pattern), std::move(content)));
}

}  // namespace tarnwick::tokenizer::normalizers
