/*
 * Cuts a piece wherever the Unicode script changes. ScriptTable asks Oniguruma once for the
 * code-point ranges of each named script and stores them sorted by start. Each range is tagged
 * with its script's index plus one, so 0 can mean "any script". fixed_script adjusts that lookup
 * for Japanese kana and spaces. UnicodeScripts walks each piece and starts a new one where a
 * character's script differs from the last non-any script seen.
 */
#include "pre_tokenizers/kinds.hpp"
#include "regex.hpp"

#include <tarnwick/utf8.hpp>

#include <oniguruma.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

namespace tarnwick::tokenizer::pre_tokenizers {

namespace {

// clang-format off
constexpr std::array kScriptNames = {
    "Adlam", "Ahom", "Anatolian_Hieroglyphs", "Arabic", "Armenian", "Avestan", "Balinese", "Bamum", "Bassa_Vah",
    "Batak", "Bengali", "Bhaiksuki", "Bopomofo", "Brahmi", "Braille", "Buginese", "Buhid", "Canadian_Aboriginal",
    "Carian", "Caucasian_Albanian", "Chakma", "Cham", "Cherokee", "Chorasmian", "Common", "Coptic", "Cuneiform",
    "Cypriot", "Cypro_Minoan", "Cyrillic", "Deseret", "Devanagari", "Dives_Akuru", "Dogra", "Duployan",
    "Egyptian_Hieroglyphs", "Elbasan", "Elymaic", "Ethiopic", "Georgian", "Glagolitic", "Gothic", "Grantha",
    "Greek", "Gujarati", "Gunjala_Gondi", "Gurmukhi", "Han", "Hangul", "Hanifi_Rohingya", "Hanunoo", "Hatran",
    "Hebrew", "Hiragana", "Imperial_Aramaic", "Inherited", "Inscriptional_Pahlavi", "Inscriptional_Parthian",
    "Javanese", "Kaithi", "Kannada", "Katakana", "Kawi", "Kayah_Li", "Kharoshthi", "Khitan_Small_Script", "Khmer",
    "Khojki", "Khudawadi", "Lao", "Latin", "Lepcha", "Limbu", "Linear_A", "Linear_B", "Lisu", "Lycian", "Lydian",
    "Mahajani", "Makasar", "Malayalam", "Mandaic", "Manichaean", "Marchen", "Masaram_Gondi", "Medefaidrin",
    "Meetei_Mayek", "Mende_Kikakui", "Meroitic_Cursive", "Meroitic_Hieroglyphs", "Miao", "Modi", "Mongolian", "Mro",
    "Multani", "Myanmar", "Nabataean", "Nag_Mundari", "Nandinagari", "New_Tai_Lue", "Newa", "Nko", "Nushu",
    "Nyiakeng_Puachue_Hmong", "Ogham", "Ol_Chiki", "Old_Hungarian", "Old_Italic", "Old_North_Arabian", "Old_Permic",
    "Old_Persian", "Old_Sogdian", "Old_South_Arabian", "Old_Turkic", "Old_Uyghur", "Oriya", "Osage", "Osmanya",
    "Pahawh_Hmong", "Palmyrene", "Pau_Cin_Hau", "Phags_Pa", "Phoenician", "Psalter_Pahlavi", "Rejang", "Runic",
    "Samaritan", "Saurashtra", "Sharada", "Shavian", "Siddham", "SignWriting", "Sinhala", "Sogdian", "Sora_Sompeng",
    "Soyombo", "Sundanese", "Syloti_Nagri", "Syriac", "Tagalog", "Tagbanwa", "Tai_Le", "Tai_Tham", "Tai_Viet",
    "Takri", "Tamil", "Tangsa", "Tangut", "Telugu", "Thaana", "Thai", "Tibetan", "Tifinagh", "Tirhuta", "Toto",
    "Ugaritic", "Vai", "Vithkuqi", "Wancho", "Warang_Citi", "Yezidi", "Yi", "Zanabazar_Square",
};
// clang-format on

constexpr std::uint16_t kAny = 0;

// Code-point ranges of every script Oniguruma knows, sorted, for a binary search.
class ScriptTable {
public:
    // The table is built on first use, once per process; C++ guarantees that only one thread runs
    // this initialisation.
    static const ScriptTable& get() {
        static const ScriptTable table;
        return table;
    }

    // upper_bound finds the first range starting after c, so only the range before it can hold c.
    // With ranges 10 to 20 and 30 to 40, c = 25 lands on the first range, is past its end 20, and
    // yields kAny.
    std::uint16_t script_of(char32_t c) const {
        auto it = std::upper_bound(ranges_.begin(), ranges_.end(), c,
                                   [](char32_t value, const Range& r) { return value < r.first; });
        if (it == ranges_.begin()) return kAny;
        --it;
        return c <= it->last ? it->script : kAny;
    }

private:
    // Both bounds are inclusive; script is an index into kScriptNames plus one.
    struct Range {
        char32_t first, last;
        std::uint16_t script;
    };

    ScriptTable() {
        // Oniguruma must be initialised before its property lookups are used.
        initialize_oniguruma();
        for (std::size_t s = 0; s < kScriptNames.size(); ++s) {
            auto* name = reinterpret_cast<OnigUChar*>(const_cast<char*>(kScriptNames[s]));
            const int ctype = ONIGENC_PROPERTY_NAME_TO_CTYPE(ONIG_ENCODING_UTF8, name,
                                                             name + std::char_traits<char>::length(kScriptNames[s]));
            // A name this Oniguruma build does not know is skipped, and its id never appears in
            // the table.
            if (ctype < 0) continue;
            OnigCodePoint single_byte_out = 0;
            const OnigCodePoint* ranges = nullptr;
            if (ONIGENC_GET_CTYPE_CODE_RANGE(ONIG_ENCODING_UTF8, static_cast<OnigCtype>(ctype), &single_byte_out,
                                             &ranges) != 0 ||
                !ranges)
                continue;
            for (OnigCodePoint k = 0; k < ranges[0]; ++k)
                ranges_.push_back({ranges[1 + 2 * k], ranges[2 + 2 * k], static_cast<std::uint16_t>(s + 1)});
        }
        // Ranges of all scripts are interleaved by start, so script_of can binary-search a single
        // list.
        std::sort(ranges_.begin(), ranges_.end(), [](const Range& a, const Range& b) { return a.first < b.first; });
    }

    std::vector<Range> ranges_;
};

// Hiragana, Katakana and the prolonged sound mark count as Han; a space belongs to any script.
std::uint16_t fixed_script(char32_t c) {
    // The ids come from looking up one sample character of each script, so they follow whatever
    // the table assigned; these statics are computed on the first call.
    static const std::uint16_t han = [] {
        const auto& table = ScriptTable::get();
        return table.script_of(U'\u4E00');
    }();
    if (c == 0x30FC) return han;
    // Treating a space as any script keeps it from ever causing a cut.
    if (c == ' ') return kAny;
    const auto& table = ScriptTable::get();
    const std::uint16_t script = table.script_of(c);
    static const std::uint16_t hiragana = table.script_of(U'\u3042');
    static const std::uint16_t katakana = table.script_of(U'\u30A2');
    if (script == hiragana || script == katakana) return han;
    return script;
}

class UnicodeScripts final : public PreTokenizer {
public:
    Result<void> pre_tokenize(PreTokenized& text) const override {
        return text.split([](std::string_view piece, const Piece&, PieceSink& sink) -> Result<void> {
            std::optional<std::uint16_t> last;
            std::optional<std::size_t> cut;
            for (std::size_t i = 0; i < piece.size();) {
                const std::size_t at = i;
                const std::uint16_t script = fixed_script(next_code_point(piece, i));
                // A cut is made only between two characters that both have a script. For Latin
                // "ab", a space, then two Han characters, the space is skipped and the cut falls
                // at the first Han character, giving "ab " and the Han pair.
                if (script != kAny && last != kAny && last != script) {
                    // The first scripted character sets cut without emitting; each later change
                    // emits the piece since the previous cut.
                    if (cut) sink.emit(*cut, at);
                    cut = at;
                }
                if (script != kAny) last = script;
            }
            if (cut) sink.emit(*cut, piece.size());
            return {};
        });
    }
};

}  // namespace

Result<PreTokenizerPtr> make_unicode_scripts(const JsonFields&) { return PreTokenizerPtr(new UnicodeScripts()); }

}  // namespace tarnwick::tokenizer::pre_tokenizers
