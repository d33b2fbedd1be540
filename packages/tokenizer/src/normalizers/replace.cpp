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
        std::string out;
        std::size_t last = 0;
        TARNWICK_TRY_VOID(pattern_.for_each_match(text, [&](std::size_t start, std::size_t end) {
            out.append(text, last, start - last);
            out += content_;
            last = end;
        }));
        if (last == 0 && out.empty()) return {};
        out.append(text, last, std::string::npos);
        text.swap(out);
        return {};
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
