/*
 * Cuts pieces at the matches of a pattern read from the "pattern" field. A SplitBehavior, which
 * must be given, decides whether matches and gaps are kept, dropped or merged. With invert, the
 * text between matches takes the role of the matches.
 */
#include "pattern.hpp"
#include "pre_tokenizers/kinds.hpp"
#include "pre_tokenizers/split_behavior.hpp"

namespace tarnwick::tokenizer::pre_tokenizers {

namespace {

class Split final : public PreTokenizer {
public:
    Split(Pattern pattern, SplitBehavior behavior, bool invert)
        : pattern_(std::move(pattern)), behavior_(behavior), invert_(invert) {}

    Result<void> pre_tokenize(PreTokenized& text) const override {
        if (behavior_ == SplitBehavior::isolated && !invert_) {
            // Every match and every gap is a piece: no need to collect the events first.
            return text.split([&](std::string_view piece, const Piece&, PieceSink& sink) -> Result<void> {
                std::size_t previous = 0;
                TARNWICK_TRY_VOID(pattern_.for_each_match(piece, [&](std::size_t start, std::size_t end) {
                    sink.emit(previous, start);
                    sink.emit(start, end);
                    previous = end;
                }));
                sink.emit(previous, piece.size());
                return {};
            });
        }
        return text.split([&](std::string_view piece, const Piece&, PieceSink& sink) -> Result<void> {
            auto& events = event_scratch();
            // match_events runs the pattern and records gaps and matches in order. With pattern
            // "-" on "a-b", removed keeps "a" and "b", but with invert it keeps only "-".
            TARNWICK_TRY_VOID(match_events(pattern_, piece, invert_, events));
            apply_behavior(events, behavior_, sink);
            return {};
        });
    }

private:
    Pattern pattern_;
    SplitBehavior behavior_;
    bool invert_;
};

}  // namespace

Result<PreTokenizerPtr> make_split(const JsonFields& fields) {
    TARNWICK_TRY(Pattern pattern, Pattern::from_json(fields, "pattern"));
    TARNWICK_TRY(const SplitBehavior behavior, read_behavior(fields, "behavior"));
    TARNWICK_TRY(const bool invert, fields.boolean_or("invert", false));
    return PreTokenizerPtr(new Split(std::move(pattern), behavior, invert));
}

}  // namespace tarnwick::tokenizer::pre_tokenizers
