/*
 * Builds the Strip decoder from a one-character `content` and the counts `start` and `stop`. For
 * each token it moves a begin offset forward and an end offset back, one matching code point at a
 * time. It then keeps only the bytes between the two offsets.
 */
#include "decoders/kinds.hpp"

#include <tarnwick/utf8.hpp>

namespace tarnwick::tokenizer::decoders {

namespace {

// Removes up to `start` leading and `stop` trailing copies of one character from each token.
class Strip final : public Decoder {
public:
    Strip(char32_t content, std::size_t start, std::size_t stop) : content_(content), start_(start), stop_(stop) {}

    Result<void> decode_chain(std::vector<std::string>& tokens) const override {
        for (std::string& token : tokens) {
            std::size_t begin = 0, end = token.size();
            // Stops at the first code point that differs or when the token is used up; with
            // content x and start 2, "xxxa" keeps "xa".
            for (std::size_t k = 0; k < start_ && begin < end; ++k) {
                std::size_t i = begin;
                if (next_code_point(token, i) != content_) break;
                begin = i;
            }
            // `end > begin` keeps the trailing pass out of code points the leading pass already
            // removed, so "x" with start 1 and stop 1 becomes empty.
            for (std::size_t k = 0; k < stop_ && end > begin; ++k) {
                std::size_t i = end;
                if (previous_code_point(token, i) != content_) break;
                end = i;
            }
            token = token.substr(begin, end - begin);
        }
        return {};
    }

private:
    char32_t content_;
    std::size_t start_, stop_;
};

}  // namespace

Result<DecoderPtr> make_strip(const JsonFields& fields) {
    TARNWICK_TRY(const char32_t content, fields.character("content"));
    TARNWICK_TRY(const std::uint64_t start, fields.unsigned_integer("start"));
    TARNWICK_TRY(const std::uint64_t stop, fields.unsigned_integer("stop"));
    return DecoderPtr(new Strip(content, start, stop));
}

}  // namespace tarnwick::tokenizer::decoders
