/*
 * Splits and byte-encodes text as one pre-tokenizer. Each piece may first get a leading space. It
 * is then optionally cut by a compiled word pattern into words, numbers, punctuation runs and
 * white space. Finally every byte is replaced by its text from ByteLevelAlphabet. make_byte_level
 * compiles the pattern once, and every call shares it. The passes run in this order over the whole
 * PreTokenized text, so the word pattern sees the added space and matches it with the word after
 * it.
 */
#include "byte_level_alphabet.hpp"
#include "pre_tokenizers/kinds.hpp"
#include "pre_tokenizers/split_behavior.hpp"

namespace tarnwick::tokenizer::pre_tokenizers {

namespace {

// Under this pattern "Hello world's" becomes "Hello", " world", "'s". With three spaces, "a   b"
// becomes "a", "  ", " b", because the lookahead leaves the last space to join the next word.
constexpr std::string_view kWordPattern =
    R"('s|'t|'re|'ve|'m|'ll|'d| ?\p{L}+| ?\p{N}+| ?[^\s\p{L}\p{N}]+|\s+(?!\S)|\s+)";

class ByteLevel final : public PreTokenizer {
public:
    ByteLevel(bool add_prefix_space, std::optional<Regex> words)
        : add_prefix_space_(add_prefix_space), words_(std::move(words)) {}

    Result<void> pre_tokenize(PreTokenized& text) const override {
        if (add_prefix_space_) {
            TARNWICK_TRY_VOID(
                text.rewrite("pre-tokenizer", [](std::string_view piece, const Piece&, std::string& out) -> Result<void> {
                    if (piece.front() != ' ') out.push_back(' ');
                    out.append(piece);
                    return {};
                }));
        }
        if (words_) {
            TARNWICK_TRY_VOID(text.split(
                [&](std::string_view piece, const Piece&, PieceSink& sink) { return isolate(piece, sink); }));
        }
        const auto& alphabet = ByteLevelAlphabet::get();
        return text.rewrite("pre-tokenizer", [&](std::string_view piece, const Piece&, std::string& out) -> Result<void> {
            // Each byte becomes one or two: checked before, as chained passes double a text each.
            TARNWICK_TRY_VOID(check_text_size(out.size() + 2 * piece.size(), "pre-tokenizer"));
            // The cast to unsigned char keeps bytes 128 to 255 from becoming negative values.
            for (const char byte : piece) out.append(alphabet.encoded(static_cast<unsigned char>(byte)));
            return {};
        });
    }

private:
    // Cuts the piece at the word pattern's matches, keeping the text between them.
    Result<void> isolate(std::string_view piece, PieceSink& sink) const {
        auto& events = event_scratch();
        TARNWICK_TRY_VOID(match_events(*words_, piece, false, events));
        apply_behavior(events, SplitBehavior::isolated, sink);
        return {};
    }

    bool add_prefix_space_;
    std::optional<Regex> words_;
};

}  // namespace

Result<PreTokenizerPtr> make_byte_level(const JsonFields& fields) {
    TARNWICK_TRY(const bool add_prefix_space, fields.boolean_or("add_prefix_space", true));
    TARNWICK_TRY(const bool use_regex, fields.boolean_or("use_regex", true));
    TARNWICK_TRY_VOID(fields.boolean_or("trim_offsets", true));
    std::optional<Regex> words;
    if (use_regex) {
        TARNWICK_TRY(Regex regex, Regex::compile(kWordPattern));
        words.emplace(std::move(regex));
    }
    return PreTokenizerPtr(new ByteLevel(add_prefix_space, std::move(words)));
}

}  // namespace tarnwick::tokenizer::pre_tokenizers
