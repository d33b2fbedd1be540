/*
 * Replaces every space with a configurable replacement character and, per PrependScheme, puts that
 * character in front of pieces. It then optionally cuts before each replacement, so the
 * replacement stays with the word that follows it. With replacement R and scheme always, "hello
 * world" is rewritten to "RhelloRworld" and split into "Rhello" and "Rworld".
 */
#include "pre_tokenizers/kinds.hpp"
#include "pre_tokenizers/prepend_scheme.hpp"
#include "pre_tokenizers/split_behavior.hpp"

#include <tarnwick/utf8.hpp>

namespace tarnwick::tokenizer::pre_tokenizers {

namespace {

class Metaspace final : public PreTokenizer {
public:
    Metaspace(char32_t replacement, PrependScheme scheme, bool split)
        : replacement_(replacement), scheme_(scheme), split_(split) {
        append_utf8(replacement_text_, replacement);
    }

    Result<void> pre_tokenize(PreTokenized& text) const override {
        TARNWICK_TRY_VOID(text.rewrite("pre-tokenizer", [&](std::string_view piece, const Piece& info,
                                                            std::string& out) -> Result<void> {
            // A leading space counts as the replacement, since the loop below turns it into one,
            // so such a piece never gets a second marker.
            const bool starts_with_replacement = piece.front() == ' ' || piece.starts_with(replacement_text_);
            const bool prepend = !starts_with_replacement && (scheme_ == PrependScheme::always ||
                                                              (scheme_ == PrependScheme::first && info.at_text_start));
            if (prepend) out += replacement_text_;
            for (const char ch : piece) {
                // Checking single bytes is enough, because the space byte never occurs inside a
                // multi-byte UTF-8 sequence.
                if (ch == ' ') out += replacement_text_;
                else out.push_back(ch);
            }
            return {};
        }));
        if (!split_) return {};
        return text.split([&](std::string_view piece, const Piece&, PieceSink& sink) -> Result<void> {
            auto& events = event_scratch();
            char_events(
                piece, [&](char32_t c) { return c == replacement_; }, events);
            apply_behavior(events, SplitBehavior::merged_with_next, sink);
            return {};
        });
    }

private:
    // char_events compares against the code point when splitting; the UTF-8 text, built once in
    // the constructor, is what gets appended.
    char32_t replacement_;
    std::string replacement_text_;
    PrependScheme scheme_;
    bool split_;
};

}  // namespace

Result<PreTokenizerPtr> make_metaspace(const JsonFields& fields) {
    TARNWICK_TRY(const char32_t replacement, fields.character("replacement"));
    TARNWICK_TRY(const PrependScheme scheme, read_prepend_scheme(fields));
    TARNWICK_TRY(const bool split, fields.boolean_or("split", true));
    return PreTokenizerPtr(new Metaspace(replacement, scheme, split));
}

}  // namespace tarnwick::tokenizer::pre_tokenizers
