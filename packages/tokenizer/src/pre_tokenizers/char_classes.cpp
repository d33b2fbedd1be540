// The pre-tokenizers that cut at characters of a class: white space, punctuation, digits, one
// delimiter, and BERT's combination of the first two.

#include "pre_tokenizers/kinds.hpp"
#include "pre_tokenizers/split_behavior.hpp"
#include "unicode.hpp"

#include <tarnwick/unicode_space.hpp>

#include <tarnwick/utf8.hpp>

namespace tarnwick::tokenizer::pre_tokenizers {

namespace {

// Every printable ASCII character that is not a letter, digit or space falls in one of these four
// ranges, so "$", "+" and "~" count as punctuation here.
bool is_ascii_punctuation(char32_t c) {
    return (c >= '!' && c <= '/') || (c >= ':' && c <= '@') || (c >= '[' && c <= '`') || (c >= '{' && c <= '~');
}

bool is_bert_punctuation(char32_t c) { return is_ascii_punctuation(c) || unicode::is_punctuation(c); }

// Each piece becomes one match event per delimiter character plus the gaps between them, held in
// the calling thread's reused event list; `behavior` then picks which events become pieces.
template <class Predicate>
Result<void> split_at_chars(PreTokenized& text, Predicate is_delimiter, SplitBehavior behavior) {
    return text.split([&](std::string_view piece, const Piece&, PieceSink& sink) -> Result<void> {
        auto& events = event_scratch();
        char_events(piece, is_delimiter, events);
        apply_behavior(events, behavior, sink);
        return {};
    });
}

// Words (\w+) and runs of other visible characters ([^\w\s]+); white space goes.
class Whitespace final : public PreTokenizer {
public:
    Result<void> pre_tokenize(PreTokenized& text) const override {
        return text.split([](std::string_view piece, const Piece&, PieceSink& sink) -> Result<void> {
            enum class Run { none, word, other };
            Run run = Run::none;
            std::size_t begin = 0;
            // A new piece starts wherever a code point's class differs from the run before it.
            // White space ends a run but is never emitted, so "hi, you!" gives "hi", ",", "you",
            // "!".
            for (std::size_t i = 0; i < piece.size();) {
                const std::size_t at = i;
                const char32_t c = next_code_point(piece, i);
                const Run kind = unicode::is_word(c) ? Run::word : is_white_space(c) ? Run::none : Run::other;
                // next_code_point has already advanced i, so skipping here just lengthens the
                // current run.
                if (kind == run) continue;
                if (run != Run::none) sink.emit(begin, at);
                run = kind;
                begin = at;
            }
            if (run != Run::none) sink.emit(begin, piece.size());
            return {};
        });
    }
};

class WhitespaceSplit final : public PreTokenizer {
public:
    Result<void> pre_tokenize(PreTokenized& text) const override {
        // Only white space is cut away and punctuation stays attached, so "hi, you" gives "hi,"
        // and "you".
        return split_at_chars(text, is_white_space, SplitBehavior::removed);
    }
};

class Punctuation final : public PreTokenizer {
public:
    explicit Punctuation(SplitBehavior behavior) : behavior_(behavior) {}
    Result<void> pre_tokenize(PreTokenized& text) const override {
        return split_at_chars(text, is_bert_punctuation, behavior_);
    }

private:
    SplitBehavior behavior_;
};

class Digits final : public PreTokenizer {
public:
    explicit Digits(bool individual) : individual_(individual) {}
    Result<void> pre_tokenize(PreTokenized& text) const override {
        // With individual digits "a12b" gives "a", "1", "2", "b"; otherwise adjacent digit events
        // merge into "a", "12", "b".
        return split_at_chars(text, unicode::is_numeric,
                              individual_ ? SplitBehavior::isolated : SplitBehavior::contiguous);
    }

private:
    bool individual_;
};

class BertPreTokenizer final : public PreTokenizer {
public:
    Result<void> pre_tokenize(PreTokenized& text) const override {
        // White space goes first, then each remaining piece has its punctuation isolated, so "Hi,
        // you!" gives "Hi", ",", "you", "!".
        TARNWICK_TRY_VOID(split_at_chars(text, is_white_space, SplitBehavior::removed));
        return split_at_chars(text, is_bert_punctuation, SplitBehavior::isolated);
    }
};

class CharDelimiterSplit final : public PreTokenizer {
public:
    explicit CharDelimiterSplit(char32_t delimiter) : delimiter_(delimiter) {}
    Result<void> pre_tokenize(PreTokenized& text) const override {
        // char_events adds no empty gap between two adjacent delimiters, so "a--b" with "-" gives
        // just "a" and "b".
        return split_at_chars(
            text, [&](char32_t c) { return c == delimiter_; }, SplitBehavior::removed);
    }

private:
    char32_t delimiter_;
};

}  // namespace

Result<PreTokenizerPtr> make_whitespace(const JsonFields&) { return PreTokenizerPtr(new Whitespace()); }

Result<PreTokenizerPtr> make_whitespace_split(const JsonFields&) { return PreTokenizerPtr(new WhitespaceSplit()); }

// Without a "behavior" key punctuation is isolated; a key holding an unknown name is still an
// error.
Result<PreTokenizerPtr> make_punctuation(const JsonFields& fields) {
    TARNWICK_TRY(const SplitBehavior behavior, read_behavior_or(fields, "behavior", SplitBehavior::isolated));
    return PreTokenizerPtr(new Punctuation(behavior));
}

Result<PreTokenizerPtr> make_digits(const JsonFields& fields) {
    // Digits merge into runs unless "individual_digits" is true.
    TARNWICK_TRY(const bool individual, fields.boolean_or("individual_digits", false));
    return PreTokenizerPtr(new Digits(individual));
}

Result<PreTokenizerPtr> make_bert(const JsonFields&) { return PreTokenizerPtr(new BertPreTokenizer()); }

Result<PreTokenizerPtr> make_char_delimiter_split(const JsonFields& fields) {
    TARNWICK_TRY(const char32_t delimiter, fields.character("delimiter"));
    return PreTokenizerPtr(new CharDelimiterSplit(delimiter));
}

}  // namespace tarnwick::tokenizer::pre_tokenizers
