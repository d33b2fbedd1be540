/*
 * Answers Unicode character-class questions for the components, lowercases one character at a
 * time, and applies the four normalisation forms. ASCII takes quick paths. Other characters are
 * classed by utf8proc's general category, except Alphabetic, which is read from Oniguruma's
 * property table. normalize first scans for any character that the chosen form could change, and
 * calls utf8proc_map only when it finds one.
 */
#include "unicode.hpp"

#include "regex.hpp"

#include <tarnwick/utf8.hpp>

#include <oniguruma.h>
#include <utf8proc.h>

#include <cstdlib>
#include <mutex>

namespace tarnwick::tokenizer::unicode {

namespace {

utf8proc_category_t category(char32_t c) {
    // Looks up utf8proc's general category for `c`.
    return static_cast<utf8proc_category_t>(utf8proc_category(static_cast<utf8proc_int32_t>(c)));
}

// Oniguruma carries the derived Alphabetic property, which utf8proc lacks.
OnigCtype alphabetic_ctype() {
    // Looked up once, on first use, after Oniguruma's tables are prepared. `sizeof name - 1`
    // leaves out the terminating NUL, so the end pointer lands after "Alphabetic".
    static const OnigCtype ctype = [] {
        initialize_oniguruma();
        static const char name[] = "Alphabetic";
        const auto* begin = reinterpret_cast<const OnigUChar*>(name);
        return static_cast<OnigCtype>(ONIGENC_PROPERTY_NAME_TO_CTYPE(ONIG_ENCODING_UTF8, const_cast<OnigUChar*>(begin),
                                                                     const_cast<OnigUChar*>(begin + sizeof name - 1)));
    }();
    return ctype;
}

}  // namespace

bool is_alphabetic(char32_t c) {
    // OR-ing 0x20 folds upper case onto lower case: 'A' (0x41) becomes 'a' (0x61). A non-letter
    // such as '@' (0x40) becomes 0x60 and stays outside the range.
    if (c < 0x80) return (c | 0x20) >= 'a' && (c | 0x20) <= 'z';
    return ONIGENC_IS_CODE_CTYPE(ONIG_ENCODING_UTF8, c, alphabetic_ctype()) != 0;
}

bool is_numeric(char32_t c) {
    if (c < 0x80) return c >= '0' && c <= '9';
    const auto k = category(c);
    return k == UTF8PROC_CATEGORY_ND || k == UTF8PROC_CATEGORY_NL || k == UTF8PROC_CATEGORY_NO;
}

bool is_decimal_digit(char32_t c) {
    if (c < 0x80) return c >= '0' && c <= '9';
    return category(c) == UTF8PROC_CATEGORY_ND;
}

bool is_punctuation(char32_t c) {
    const auto k = category(c);
    // This test depends on utf8proc numbering the seven P categories consecutively from PC to PO.
    return k >= UTF8PROC_CATEGORY_PC && k <= UTF8PROC_CATEGORY_PO;
}

bool is_mark(char32_t c) {
    const auto k = category(c);
    return k == UTF8PROC_CATEGORY_MN || k == UTF8PROC_CATEGORY_MC || k == UTF8PROC_CATEGORY_ME;
}

bool is_nonspacing_mark(char32_t c) { return category(c) == UTF8PROC_CATEGORY_MN; }

bool is_other(char32_t c) {
    const auto k = category(c);
    return k == UTF8PROC_CATEGORY_CC || k == UTF8PROC_CATEGORY_CF || k == UTF8PROC_CATEGORY_CN ||
           k == UTF8PROC_CATEGORY_CO || k == UTF8PROC_CATEGORY_CS;
}

bool is_control(char32_t c) { return category(c) == UTF8PROC_CATEGORY_CC; }

bool is_word(char32_t c) {
    if (c < 0x80) return is_alphabetic(c) || (c >= '0' && c <= '9') || c == '_';
    // U+200C and U+200D are the Join_Control characters that the header lists. ND and PC are
    // checked directly, without the wider numeric class.
    return c == 0x200C || c == 0x200D || is_alphabetic(c) || is_mark(c) || category(c) == UTF8PROC_CATEGORY_ND ||
           category(c) == UTF8PROC_CATEGORY_PC;
}

void append_lowercase(std::string& out, char32_t c) {
    if (c < 0x80) {
        // Adding 32 maps 'A'..'Z' onto 'a'..'z'.
        out.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c));
    } else if (c == 0x130) {
        // The one character whose lower case is two characters.
        out.append("i\xCC\x87");
    } else {
        // Outside U+0130, utf8proc gives a single lower-case character.
        append_utf8(out, static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(c))));
    }
}

namespace {

// A character that no normalisation form changes, whatever surrounds it.
bool is_stable_starter(char32_t c, Form form) {
    // Nothing below U+00A0 decomposes or combines.
    if (c < 0xA0) return true;
    // Under NFC, characters below U+0300 are left as they are; a mark following one of them is
    // itself caught below.
    if (c < 0x300 && form == Form::nfc) return true;
    // Hangul jamo and syllables compose and decompose by rule, so they are never treated as
    // stable.
    if ((c >= 0x1100 && c <= 0x11FF) || (c >= 0xAC00 && c <= 0xD7A3)) return false;
    const utf8proc_property_t* p = utf8proc_get_property(static_cast<utf8proc_int32_t>(c));
    // A character with a nonzero combining class can be reordered or combined with its neighbours.
    if (p->combining_class != 0) return false;
    if (p->comb_index != UINT16_MAX && p->comb_index >= 0x8000) return false;
    // A canonical decomposition changes the character under every form; a compatibility
    // decomposition changes it only under NFKC and NFKD.
    if (p->decomp_seqindex != UINT16_MAX) {
        const bool compat = p->decomp_type != 0;
        if (!compat || form == Form::nfkc || form == Form::nfkd) return false;
    }
    return true;
}

}  // namespace

void normalize(std::string& text, Form form) {
    bool stable = true;
    // ASCII bytes are skipped one at a time. For other bytes, next_code_point reads the character
    // and moves `i` past it, which is how the loop advances.
    for (std::size_t i = 0; i < text.size();) {
        if (static_cast<unsigned char>(text[i]) < 0x80) {
            ++i;
            continue;
        }
        if (!is_stable_starter(next_code_point(text, i), form)) {
            stable = false;
            break;
        }
    }
    // When every character is stable, the text already has the form, and utf8proc is not called.
    if (stable) return;
    // UTF8PROC_STABLE is always set, and the flags for the chosen form are added to it.
    int options = UTF8PROC_STABLE;
    switch (form) {
        case Form::nfc: options |= UTF8PROC_COMPOSE; break;
        case Form::nfd: options |= UTF8PROC_DECOMPOSE; break;
        case Form::nfkc: options |= UTF8PROC_COMPOSE | UTF8PROC_COMPAT; break;
        case Form::nfkd: options |= UTF8PROC_DECOMPOSE | UTF8PROC_COMPAT; break;
    }
    utf8proc_uint8_t* result = nullptr;
    const utf8proc_ssize_t length =
        utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(text.data()), static_cast<utf8proc_ssize_t>(text.size()),
                     &result, static_cast<utf8proc_option_t>(options));
    // A negative length leaves the text as it was; the buffer is freed in either case.
    if (length >= 0) text.assign(reinterpret_cast<const char*>(result), static_cast<std::size_t>(length));
    std::free(result);
}

}  // namespace tarnwick::tokenizer::unicode
