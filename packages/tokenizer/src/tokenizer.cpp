/*
 * Loads a tokenizer.json into an Impl that owns every stage, then encodes and decodes with it.
 * from_json parses the text, checks the version and builds the stages; the model is the only stage
 * that must be present. The added vocabulary is built last, from the finished model and
 * normalizer. encode checks the text, pulls out added tokens while normalizing, pre-tokenizes,
 * runs the model on each remaining piece, then truncates, post-processes and pads. decode maps ids
 * to tokens through the added vocabulary, then the model, and joins them through the decoder; each
 * public entry turns a failed allocation into an error.
 */
#include <tarnwick/tokenizer/tokenizer.hpp>

#include "added_vocabulary.hpp"
#include "decoders/decoder.hpp"
#include "encoding_limits.hpp"
#include "models/model.hpp"
#include "normalizers/normalizer.hpp"
#include "post_processors/post_processor.hpp"
#include "pre_tokenizers/pre_tokenizer.hpp"
#include "tokenizer_json.hpp"

#include <tarnwick/file.hpp>
#include <tarnwick/utf8.hpp>

#include <fmt/format.h>

#include <new>
#include <stdexcept>

namespace tarnwick::tokenizer {

// Every stage pointer except `model` may stay null, and each encode and decode step tests for that
// before calling it.
struct Tokenizer::Impl {
    NormalizerPtr normalizer;
    PreTokenizerPtr pre_tokenizer;
    ModelPtr model;
    PostProcessorPtr post_processor;
    DecoderPtr decoder;
    AddedVocabulary added;
    std::optional<Truncation> truncation;
    std::optional<Padding> padding;

    Result<std::vector<std::uint32_t>> encode(std::string_view text) const;
};

Tokenizer::Tokenizer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Tokenizer::Tokenizer(Tokenizer&&) noexcept = default;
Tokenizer& Tokenizer::operator=(Tokenizer&&) noexcept = default;
Tokenizer::~Tokenizer() = default;

Result<Tokenizer> Tokenizer::from_file(const std::filesystem::path& path) {
    TARNWICK_TRY(const std::string text, read_text_file(path));
    return from_json(text);
}

namespace {

// Whatever tokenizer.json or a text asks for, running out of memory ends one call with an error.
// A stage's member: absent or null means the stage is not there.
const Json* stage(const Json& root, std::string_view key) {
    const auto it = root.find(key);
    // A null member counts the same as a missing one, so `"decoder": null` leaves the decoder out.
    return it == root.end() || it->is_null() ? nullptr : &*it;
}

}  // namespace

Result<Tokenizer> Tokenizer::from_json(std::string_view json_text) {
    const auto load = [&]() -> Result<Tokenizer> {
        TARNWICK_TRY(TokenizerJson parsed, parse_tokenizer_json(json_text));
        const Json& root = parsed.root;
        // The version is optional, but when present only the string "1.0" passes; the number 1.0
        // is refused because it is not a string.
        if (const Json* version = stage(root, "version")) {
            if (!version->is_string() || version->get<std::string>() != "1.0")
                return Error(fmt::format("unknown tokenizer version {}", version->dump()));
        }

        auto impl = std::make_unique<Impl>();
        if (const Json* object = stage(root, "normalizer")) {
            TARNWICK_TRY(impl->normalizer, make_normalizer(*object));
        }
        if (const Json* object = stage(root, "pre_tokenizer")) {
            TARNWICK_TRY(impl->pre_tokenizer, make_pre_tokenizer(*object));
        }
        const Json* model = stage(root, "model");
        if (!model) return Error("missing field `model`");
        // The model also receives the vocabulary and merges that the streaming parser kept out of
        // the JSON tree, or nullptr where the file had none in that form.
        TARNWICK_TRY(impl->model, make_model(*model, parsed.model_vocab ? &*parsed.model_vocab : nullptr,
                                             parsed.model_merges ? &*parsed.model_merges : nullptr));
        if (const Json* object = stage(root, "post_processor")) {
            TARNWICK_TRY(impl->post_processor, make_post_processor(*object));
        }
        if (const Json* object = stage(root, "decoder")) {
            TARNWICK_TRY(impl->decoder, make_decoder(*object));
        }
        TARNWICK_TRY(impl->truncation, Truncation::from_json(stage(root, "truncation")));
        TARNWICK_TRY(impl->padding, Padding::from_json(stage(root, "padding")));
        // Built after the model and normalizer because it is handed both of them, so it has to
        // come last.
        TARNWICK_TRY(impl->added,
                     AddedVocabulary::from_json(stage(root, "added_tokens"), *impl->model, impl->normalizer.get()));
        return Tokenizer(std::move(impl));
    };
    // Wraps the whole load, so a failed allocation anywhere in parsing or building returns this
    // message instead of throwing.
    return tarnwick::allocation_failure_as_error("out of memory", load);
}

std::optional<std::uint32_t> Tokenizer::token_to_id(std::string_view token) const {
    // An added token's id wins over the model's id for the same text.
    if (const auto id = impl_->added.token_to_id(token)) return id;
    return impl_->model->token_to_id(token);
}

Result<std::vector<std::uint32_t>> Tokenizer::encode(std::string_view text) const {
    // The error names the byte offset of the first byte that is not valid UTF-8.
    if (const auto at = first_invalid_utf8(text); at != std::string::npos)
        return Error(fmt::format("the text is not valid UTF-8 (byte {})", at));
    TARNWICK_TRY_VOID(check_text_size(text.size(), "input"));
    return tarnwick::allocation_failure_as_error("out of memory", [&] { return impl_->encode(text); });
}

Result<std::vector<std::uint32_t>> Tokenizer::Impl::encode(std::string_view text) const {
    PreTokenized pieces{std::string(text)};
    // Added tokens are pulled out of the text here, and the normalizer (which may be null) is
    // passed along.
    TARNWICK_TRY_VOID(added.extract_and_normalize(pieces, normalizer.get()));
    if (pre_tokenizer) TARNWICK_TRY_VOID(pre_tokenizer->pre_tokenize(pieces));

    std::vector<std::uint32_t> ids;
    // A rough guess of one id per three bytes plus 16; a 300-byte text reserves room for 116 ids.
    ids.reserve(pieces.text().size() / 3 + 16);
    for (const Piece& piece : pieces.pieces()) {
        if (piece.is_token()) {
            ids.push_back(piece.token);
        } else {
            TARNWICK_TRY_VOID(model->tokenize(pieces.view(piece), ids));
        }
        // Checked as the ids grow, so that they never hold much more than the limit.
        if (ids.size() > kMaxEncodingIds)
            return Error(fmt::format("the encoding holds more than the limit of {} ids", kMaxEncodingIds));
    }
    // Truncation runs before the post-processor, and padding runs last so that it pads the final
    // length.
    if (truncation) TARNWICK_TRY_VOID(truncation->apply(ids));
    // Passing false means encode adds no special tokens; the tests call process(ids, true)
    // themselves to get them.
    if (post_processor) post_processor->process(ids, false);
    if (padding) TARNWICK_TRY_VOID(padding->apply(ids));
    return ids;
}

Result<std::string> Tokenizer::decode(std::span<const std::uint32_t> ids, bool skip_special_tokens) const {
    const auto join = [&]() -> Result<std::string> {
        std::vector<std::string> tokens;
        tokens.reserve(ids.size());
        for (const std::uint32_t id : ids) {
            auto token = impl_->added.id_to_token(id);
            if (!token) token = impl_->model->id_to_token(id);
            // An id that neither vocabulary knows is dropped without an error, as is a special
            // token when skip_special_tokens is set.
            if (!token || (skip_special_tokens && impl_->added.is_special(*token))) continue;
            tokens.emplace_back(*token);
        }
        // Without a decoder the tokens are shown separated by spaces.
        if (impl_->decoder) TARNWICK_TRY_VOID(impl_->decoder->decode_chain(tokens));
        const std::string_view separator = impl_->decoder ? "" : " ";
        std::string text;
        for (std::size_t i = 0; i < tokens.size(); ++i) {
            if (i > 0) text += separator;
            text += tokens[i];
        }
        return text;
    };
    return tarnwick::allocation_failure_as_error("out of memory", join);
}

}  // namespace tarnwick::tokenizer
