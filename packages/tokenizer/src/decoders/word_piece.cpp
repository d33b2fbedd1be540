/*
 * Builds the WordPiece decoder and defines the punctuation clean-up it shares with CTC. Decoding
 * edits each token in place: every token after the first either loses the prefix or gains a
 * leading space. The clean-up then runs on that token alone.
 */
#include "decoders/kinds.hpp"

#include <tarnwick/text.hpp>

#include <string_view>

namespace tarnwick::tokenizer::decoders {

namespace {

// Tokens that carry the prefix continue the word before; the others start a new word.
class WordPiece final : public Decoder {
public:
    WordPiece(std::string prefix, bool cleanup) : prefix_(std::move(prefix)), cleanup_(cleanup) {}

    Result<void> decode_chain(std::vector<std::string>& tokens) const override {
        for (std::size_t t = 0; t < tokens.size(); ++t) {
            std::string& token = tokens[t];
            if (t > 0) {
                // The first token keeps any prefix it has; ["un","##able","it"] becomes
                // "un","able"," it".
                if (token.starts_with(prefix_)) token.erase(0, prefix_.size());
                else token.insert(token.begin(), ' ');
            }
            // The space just inserted can be removed again here: a later token "." becomes " ."
            // and then ".".
            if (cleanup_) clean_up_tokenization(token);
        }
        return {};
    }

private:
    std::string prefix_;
    bool cleanup_;
};

}  // namespace

void clean_up_tokenization(std::string& text) {
    static constexpr std::pair<std::string_view, std::string_view> kReplacements[] = {
        {" .", "."},   {" ?", "?"},           {" !", "!"},   {" ,", ","},     {" ' ", "'"},    {" n't", "n't"},
        {" 'm", "'m"}, {" do not", " don't"}, {" 's", "'s"}, {" 've", "'ve"}, {" 're", "'re"},
    };
    // Pairs run in table order and each replaces all matches; " do not" keeps its leading space
    // and becomes " don't".
    for (const auto& [from, to] : kReplacements) replace_all(text, from, to);
}

Result<DecoderPtr> make_word_piece(const JsonFields& fields) {
    TARNWICK_TRY(std::string prefix, fields.string_or("prefix", "##"));
    TARNWICK_TRY(const bool cleanup, fields.boolean_or("cleanup", true));
    return DecoderPtr(new WordPiece(std::move(prefix), cleanup));
}

}  // namespace tarnwick::tokenizer::decoders
