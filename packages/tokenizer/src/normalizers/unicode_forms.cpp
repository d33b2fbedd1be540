/*
 * Brings text into one of the four Unicode normalization forms. make_nfc, make_nfd, make_nfkc and
 * make_nfkd each ignore their fields and build the same UnicodeForm class with a different
 * unicode::Form. normalize hands the text to unicode::normalize and never reports an error.
 */
#include "normalizers/kinds.hpp"
#include "unicode.hpp"

namespace tarnwick::tokenizer::normalizers {

namespace {

class UnicodeForm final : public Normalizer {
public:
    explicit UnicodeForm(unicode::Form form) : form_(form) {}
    Result<void> normalize(std::string& text) const override {
        unicode::normalize(text, form_);
        return {};
    }

private:
    unicode::Form form_;
};

}  // namespace

Result<NormalizerPtr> make_nfc(const JsonFields&) { return NormalizerPtr(new UnicodeForm(unicode::Form::nfc)); }
Result<NormalizerPtr> make_nfd(const JsonFields&) { return NormalizerPtr(new UnicodeForm(unicode::Form::nfd)); }
Result<NormalizerPtr> make_nfkc(const JsonFields&) { return NormalizerPtr(new UnicodeForm(unicode::Form::nfkc)); }
Result<NormalizerPtr> make_nfkd(const JsonFields&) { return NormalizerPtr(new UnicodeForm(unicode::Form::nfkd)); }

}  // namespace tarnwick::tokenizer::normalizers
