/*
 * Builds the Replace decoder from a pattern read from the "pattern" field and a required "content"
 * string, and rewrites each token in place with the pattern's replace_all.
 */
#include "decoders/kinds.hpp"
#include "pattern.hpp"

namespace tarnwick::tokenizer::decoders {

namespace {

class Replace final : public Decoder {
public:
    Replace(Pattern pattern, std::string content) : pattern_(std::move(pattern)), content_(std::move(content)) {}

    Result<void> decode_chain(std::vector<std::string>& tokens) const override {
        // Stops at the first token whose replacement fails; the tokens before it stay rewritten
        // and the ones after are untouched.
        for (std::string& token : tokens) TARNWICK_TRY_VOID(pattern_.replace_all(token, content_));
        return {};
    }

private:
    Pattern pattern_;
    std::string content_;
};

}  // namespace

Result<DecoderPtr> make_replace(const JsonFields& fields) {
    TARNWICK_TRY(Pattern pattern, Pattern::from_json(fields, "pattern"));
    TARNWICK_TRY(std::string content, fields.string("content"));
    return DecoderPtr(new Replace(std::move(pattern), std::move(content)));
}

}  // namespace tarnwick::tokenizer::decoders
