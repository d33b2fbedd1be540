/*
 * Builds the model for a JSON model object: make_model takes the type from "type" when present, or
 * infers it from the object's fields and the streamed vocabulary and merges. It then labels a
 * JsonFields with that type for error messages and hands it to the matching builder; an unmatched
 * type name is an error.
 */
#include "models/bpe.hpp"
#include "models/kinds.hpp"

#include <fmt/format.h>

namespace tarnwick::tokenizer {

namespace {

// Files written before models carried a "type" are told apart by their fields.
std::string infer_type(const Json& object, const VocabEntries* vocab, const MergeEntries* merges) {
    // Check order settles overlaps: any merges mean BPE even if an array "vocab" is also present,
    // and WordLevel is the fallback.
    if (merges) return "BPE";
    if (object.contains("vocab") && object["vocab"].is_array()) return "Unigram";
    if (vocab && (object.contains("max_input_chars_per_word") || object.contains("continuing_subword_prefix")))
        return "WordPiece";
    return "WordLevel";
}

}  // namespace

Result<ModelPtr> make_model(const Json& object, const VocabEntries* vocab, const MergeEntries* merges) {
    if (!object.is_object()) return Error("model must be a JSON object");
    std::string type;
    if (object.contains("type")) {
        TARNWICK_TRY(type, component_type(object, "model"));
    } else {
        type = infer_type(object, vocab, merges);
    }
    const JsonFields fields(object, fmt::format("model `{}`", type));
    if (type == "BPE") {
        TARNWICK_TRY(auto bpe, Bpe::from_json(fields, vocab, merges));
        return ModelPtr(std::move(bpe));
    }
    if (type == "WordPiece") return models::make_word_piece(fields, vocab);
    if (type == "WordLevel") return models::make_word_level(fields, vocab);
    if (type == "Unigram") return models::make_unigram(fields);
    return Error(fmt::format("unknown model type `{}`", type));
}

}  // namespace tarnwick::tokenizer
