/*
 * Builds the CTC decoder. It walks the token texts once and skips any token equal to the one
 * before it. It removes the pad text and, when cleanup is on, tidies punctuation and turns the
 * word delimiter into a space. Tokens left empty are dropped, so the list may shrink.
 */
#include "decoders/kinds.hpp"

#include <tarnwick/text.hpp>

namespace tarnwick::tokenizer::decoders {

namespace {

// Repeated tokens collapse to one, padding disappears and the word delimiter becomes a space.
class Ctc final : public Decoder {
public:
    Ctc(std::string pad_token, std::string word_delimiter, bool cleanup)
        : pad_token_(std::move(pad_token)), word_delimiter_(std::move(word_delimiter)), cleanup_(cleanup) {}

    Result<void> decode_chain(std::vector<std::string>& tokens) const override {
        std::vector<std::string> out;
        for (std::size_t t = 0; t < tokens.size(); ++t) {
            // Compares with the raw previous token, before its padding is removed, so
            // ["a","a","<pad>","a"] gives "a","a": the second "a" is skipped, "<pad>" empties and
            // is dropped, and the last "a" differs from "<pad>".
            if (t > 0 && tokens[t] == tokens[t - 1]) continue;
            std::string token = tokens[t];
            replace_all(token, pad_token_, "");
            if (cleanup_) {
                // Runs before the delimiter becomes a space, so spaces made by the replacement
                // below are not seen by this clean-up.
                clean_up_tokenization(token);
                replace_all(token, word_delimiter_, " ");
            }
            if (!token.empty()) out.push_back(std::move(token));
        }
        // Swapping puts the new list into the caller's vector in one step.
        tokens.swap(out);
        return {};
    }

private:
    std::string pad_token_, word_delimiter_;
    bool cleanup_;
};

}  // namespace

Result<DecoderPtr> make_ctc(const JsonFields& fields) {
    TARNWICK_TRY(std::string pad_token, fields.string_or("pad_token", "<pad>"));
    TARNWICK_TRY(std::string word_delimiter, fields.string_or("word_delimiter_token", "|"));
    TARNWICK_TRY(const bool cleanup, fields.boolean_or("cleanup", true));
    return DecoderPtr(new Ctc(std::move(pad_token), std::move(word_delimiter), cleanup));
}

}  // namespace tarnwick::tokenizer::decoders
