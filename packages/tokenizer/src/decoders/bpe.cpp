#include "decoders/kinds.hpp"

#include <tarnwick/utf8.hpp>

namespace tarnwick::tokenizer::decoders {

namespace {

// The end-of-word suffix becomes a space, or nothing in the last token.
class BpeDecoder final : public Decoder {
public:
    explicit BpeDecoder(std::string suffix) : suffix_(std::move(suffix)) {}

    Result<void> decode_chain(std::vector<std::string>& tokens) const override {
        for (std::size_t t = 0; t < tokens.size(); ++t) {
            const std::string_view replacement = t + 1 == tokens.size() ? "" : " ";
            std::string& token = tokens[t];
            std::string out;
            if (suffix_.empty()) {
                // An empty suffix is found at every character boundary.
                if (replacement.empty()) continue;
                out += replacement;
                for (std::size_t i = 0; i < token.size();) {
                    const std::size_t begin = i;
                    next_code_point(token, i);
                    out.append(token, begin, i - begin);
                    out += replacement;
                }
                token.swap(out);
                continue;
            }
            std::size_t last = 0;
            for (std::size_t at = token.find(suffix_); at != std::string::npos; at = token.find(suffix_, last)) {
                out.append(token, last, at - last);
                out += replacement;
                last = at + suffix_.size();
            }
            out.append(token, last, std::string::npos);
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
