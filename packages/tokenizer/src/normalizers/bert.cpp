/*
 * Implements the BERT normalizer as up to three passes over the text, each writing a new string
 * that is swapped in. The first pass drops NUL, U+FFFD and the characters unicode::is_other
 * accepts, turns whitespace into spaces, and pads the listed Chinese ranges with spaces. The
 * optional second pass strips accents by NFD decomposition and removal of nonspacing marks, and
 * the optional third pass lowercases.
 */
#include "normalizers/kinds.hpp"
#include "unicode.hpp"

#include <tarnwick/unicode_space.hpp>

#include <tarnwick/utf8.hpp>

namespace tarnwick::tokenizer::normalizers {

namespace {

// Closed code-point ranges; a character inside any of them gets a space on each side in normalize.
bool is_chinese(char32_t c) {
    return (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x20000 && c <= 0x2A6DF) ||
           (c >= 0x2A700 && c <= 0x2B73F) || (c >= 0x2B740 && c <= 0x2B81F) || (c >= 0x2B920 && c <= 0x2CEAF) ||
           (c >= 0xF900 && c <= 0xFAFF) || (c >= 0x2F800 && c <= 0x2FA1F);
}

class BertNormalizer final : public Normalizer {
public:
    BertNormalizer(bool clean_text, bool handle_chinese_chars, bool strip_accents, bool lowercase)
        : clean_text_(clean_text),
          handle_chinese_chars_(handle_chinese_chars),
          strip_accents_(strip_accents),
          lowercase_(lowercase) {}

    Result<void> normalize(std::string& text) const override {
        std::string out;
        out.reserve(text.size());
        for (std::size_t i = 0; i < text.size();) {
            const std::size_t begin = i;
            const char32_t c = next_code_point(text, i);
            if (clean_text_) {
                const bool tab_or_newline = c == '\t' || c == '\n' || c == '\r';
                // Tab, newline and carriage return are exempt from the drop, so they become spaces
                // below instead of vanishing.
                if (c == 0 || c == 0xFFFD || (!tab_or_newline && unicode::is_other(c))) continue;
                if (tab_or_newline || is_white_space(c)) {
                    out.push_back(' ');
                    continue;
                }
            }
            if (handle_chinese_chars_ && is_chinese(c)) {
                out.push_back(' ');
                // The character's own bytes are copied, from begin up to the index that
                // next_code_point advanced i to.
                out.append(text, begin, i - begin);
                out.push_back(' ');
                continue;
            }
            out.append(text, begin, i - begin);
        }
        if (strip_accents_) {
            // Decomposing first splits an accented letter into its base and combining marks, so
            // dropping nonspacing marks leaves the base letter; for example, é becomes e.
            unicode::normalize(out, unicode::Form::nfd);
            std::string kept;
            kept.reserve(out.size());
            for (std::size_t i = 0; i < out.size();) {
                const std::size_t begin = i;
                if (!unicode::is_nonspacing_mark(next_code_point(out, i))) kept.append(out, begin, i - begin);
            }
            out.swap(kept);
        }
        if (lowercase_) {
            std::string lowered;
            lowered.reserve(out.size());
            for (std::size_t i = 0; i < out.size();) unicode::append_lowercase(lowered, next_code_point(out, i));
            out.swap(lowered);
        }
        text.swap(out);
        return {};
    }

private:
    bool clean_text_, handle_chinese_chars_, strip_accents_, lowercase_;
};

}  // namespace

Result<NormalizerPtr> make_bert(const JsonFields& fields) {
    TARNWICK_TRY(const bool clean_text, fields.boolean_or("clean_text", true));
    TARNWICK_TRY(const bool handle_chinese_chars, fields.boolean_or("handle_chinese_chars", true));
    TARNWICK_TRY(const bool lowercase, fields.boolean_or("lowercase", true));
    TARNWICK_TRY(const auto strip_accents, fields.optional_boolean("strip_accents"));
    // When strip_accents is absent it follows lowercase, so lowercase false with no strip_accents
    // keeps accents.
    return NormalizerPtr(
        new BertNormalizer(clean_text, handle_chinese_chars, strip_accents.value_or(lowercase), lowercase));
}

}  // namespace tarnwick::tokenizer::normalizers
