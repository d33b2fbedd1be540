/*
 * Lowercases text one code point at a time. It decodes with next_code_point, appends each
 * lowercase form to a fresh buffer through unicode::append_lowercase, and then swaps that buffer
 * in; make_lowercase reads no fields.
 */
#include "normalizers/kinds.hpp"
#include "unicode.hpp"

#include <tarnwick/utf8.hpp>

namespace tarnwick::tokenizer::normalizers {

namespace {

class Lowercase final : public Normalizer {
public:
    Result<void> normalize(std::string& text) const override {
        std::string out;
        out.reserve(text.size());
        for (std::size_t i = 0; i < text.size();) unicode::append_lowercase(out, next_code_point(text, i));
        text.swap(out);
        return {};
    }
};

}  // namespace

Result<NormalizerPtr> make_lowercase(const JsonFields&) { return NormalizerPtr(new Lowercase()); }

}  // namespace tarnwick::tokenizer::normalizers
