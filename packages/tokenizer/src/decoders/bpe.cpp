/*
 * Decoder for BPE vocabularies that mark word ends with a suffix, defaulting to "</w>", and turns
 * that suffix into spaces between words.
 */
#include "decoders/kinds.hpp"

#include <tarnwick/text.hpp>
#include <tarnwick/utf8.hpp>

namespace tarnwick::tokenizer::decoders {

namespace {

// The end-of-word suffix becomes a space, or nothing in the last token.
class BpeDecoder final : public Decoder {
public:
    explicit BpeDecoder(std::string suffix) : suffix_(std::move(suffix)) {}

    Result<void> decode_chain(std::vector<std::string>& tokens) const override {
        for (std::size_t t = 0; t < tokens.size(); ++t) {
            // Only the last token loses its suffix without a space: "lo</w>" becomes "lo " in the
            // middle and "lo" at the end.
            const std::string_view replacement = t + 1 == tokens.size() ? "" : " ";
            std::string& token = tokens[t];
            if (!suffix_.empty()) {
                replace_all(token, suffix_, replacement);
                continue;
            }
            // An empty suffix is found at every character boundary.
            if (replacement.empty()) continue;
            // With an empty suffix, a non-last token gets a space before and after each code
            // point, so "ab" becomes " a b ".
            std::string out(replacement);
            for (std::size_t i = 0; i < token.size();) {
                const std::size_t begin = i;
                next_code_point(token, i);
                out.append(token, begin, i - begin);
                out += replacement;
            }
            token.swap(out);
        }
        return {};
    }

private:
    std::string suffix_;
};

}  // namespace

Result<DecoderPtr> make_bpe(const JsonFields& fields) {
    TARNWICK_TRY(std::string suffix, fields.string_or("suffix", "</w>"));
    return DecoderPtr(new BpeDecoder(std::move(suffix)));
}

}  // namespace tarnwick::tokenizer::decoders
