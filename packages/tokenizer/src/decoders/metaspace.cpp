/*
 * Builds the Metaspace decoder from the replacement character and the prepend scheme that the
 * pre-tokenizer uses. Decoding rewrites each token one code point at a time. Each replacement
 * becomes a space, and the bytes of every other code point are copied unchanged.
 */
#include "decoders/kinds.hpp"
#include "pre_tokenizers/prepend_scheme.hpp"

#include <tarnwick/utf8.hpp>

namespace tarnwick::tokenizer::decoders {

namespace {

using pre_tokenizers::PrependScheme;

// The replacement character becomes a space again, except in the first token when the
// pre-tokenizer put it there.
class Metaspace final : public Decoder {
public:
    Metaspace(char32_t replacement, PrependScheme scheme) : replacement_(replacement), scheme_(scheme) {}

    Result<void> decode_chain(std::vector<std::string>& tokens) const override {
        for (std::size_t t = 0; t < tokens.size(); ++t) {
            // In the first token every replacement is dropped, not only a leading one, unless the
            // scheme is never; with replacement R, a first token "RaRb" becomes "ab" and a later
            // one " a b".
            const bool drop = t == 0 && scheme_ != PrependScheme::never;
            std::string out;
            out.reserve(tokens[t].size());
            for (std::size_t i = 0; i < tokens[t].size();) {
                const std::size_t begin = i;
                // next_code_point moves i past the code point, so begin..i spans its bytes for the
                // copy below.
                if (next_code_point(tokens[t], i) == replacement_) {
                    if (!drop) out.push_back(' ');
                } else {
                    out.append(tokens[t], begin, i - begin);
                }
            }
            tokens[t].swap(out);
        }
        return {};
    }

private:
    char32_t replacement_;
    PrependScheme scheme_;
};

}  // namespace

Result<DecoderPtr> make_metaspace(const JsonFields& fields) {
    TARNWICK_TRY(const char32_t replacement, fields.character("replacement"));
    TARNWICK_TRY(const PrependScheme scheme, pre_tokenizers::read_prepend_scheme(fields));
    // `split` is read only so that a value of the wrong type fails; its value is not used.
    TARNWICK_TRY_VOID(fields.boolean_or("split", true));
    return DecoderPtr(new Metaspace(replacement, scheme));
}

}  // namespace tarnwick::tokenizer::decoders
