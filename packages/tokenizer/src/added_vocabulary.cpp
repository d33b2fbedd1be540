/*
 * Builds the added-token tables from the "added_tokens" JSON and cuts those tokens out of text
 * before the rest of the pipeline sees it. from_json assigns ids and fills two byte tries: raw_
 * holds tokens matched in the raw text, and normalized_ holds normalized patterns matched after
 * normalization. extract_and_normalize runs three passes in a fixed order: raw split, normalizer,
 * normalized split. split applies single_word, lstrip and rstrip to each match that
 * Matcher::for_each_match reports, then passes the pieces and token ranges to the sink.
 */
#include "added_vocabulary.hpp"

#include "unicode.hpp"

#include <tarnwick/unicode_space.hpp>
#include <tarnwick/utf8.hpp>

#include <fmt/format.h>

#include <algorithm>

namespace tarnwick::tokenizer {

void AddedVocabulary::Matcher::add(std::string_view pattern, std::uint32_t id) {
    // An empty pattern is skipped, so no trie node is ever created for it.
    if (pattern.empty()) return;
    // Recording the first byte lets for_each_match skip start positions where no pattern can
    // begin.
    first_bytes_.set(static_cast<unsigned char>(pattern.front()));
    std::uint32_t node = 0;
    for (const char byte : pattern) {
        const auto b = static_cast<unsigned char>(byte);
        if (const std::uint32_t* child = children_.find(node, b)) {
            node = *child;
            continue;
        }
        // The new child gets number nodes_, and ids_ grows in step, so ids_[n] exists for every
        // node n.
        children_.insert(node, b, nodes_);
        ids_.push_back(kNone);
        node = nodes_++;
    }
    // The first id added for a pattern wins. Because from_json adds special tokens first, a
    // special token beats a later token with an equal pattern.
    if (ids_[node] == kNone) ids_[node] = id;
}

template <class OnMatch>
void AddedVocabulary::Matcher::for_each_match(std::string_view text, OnMatch&& on_match) const {
    if (empty()) return;
    // The walk is leftmost-longest. From each start it follows the trie and remembers the last
    // node that ends a pattern. For example, with patterns "<a" and "<ab>" on "<ab>x", it records
    // length 2 and then length 4, reports [0,4) and resumes at 4.
    for (std::size_t start = 0; start < text.size();) {
        if (!first_bytes_.test(static_cast<unsigned char>(text[start]))) {
            ++start;
            continue;
        }
        std::uint32_t node = 0;
        std::size_t longest = 0;
        std::uint32_t id = kNone;
        for (std::size_t i = start; i < text.size(); ++i) {
            const std::uint32_t* child = children_.find(node, static_cast<unsigned char>(text[i]));
            if (!child) break;
            node = *child;
            if (ids_[node] != kNone) {
                longest = i + 1 - start;
                id = ids_[node];
            }
        }
        if (id == kNone) {
            ++start;
            continue;
        }
        on_match(start, start + longest, id);
        start += longest;
    }
}

Result<AddedVocabulary> AddedVocabulary::from_json(const Json* list, const Model& model, const Normalizer* normalizer) {
    AddedVocabulary vocabulary;
    // A missing "added_tokens" gives an empty vocabulary with both tries empty.
    if (!list) return vocabulary;
    if (!list->is_array()) return Error("field `added_tokens` must be an array");

    std::vector<AddedToken> listed;
    for (std::size_t i = 0; i < list->size(); ++i) {
        const JsonFields fields((*list)[i], fmt::format("added_tokens[{}]", i));
        if (!(*list)[i].is_object()) return fields.error("must be an object");
        AddedToken token;
        TARNWICK_TRY(token.content, fields.string("content"));
        TARNWICK_TRY(token.single_word, fields.boolean_or("single_word", false));
        TARNWICK_TRY(token.lstrip, fields.boolean_or("lstrip", false));
        TARNWICK_TRY(token.rstrip, fields.boolean_or("rstrip", false));
        TARNWICK_TRY(token.special, fields.boolean_or("special", false));
        // normalized defaults to the opposite of special.
        TARNWICK_TRY(token.normalized, fields.boolean_or("normalized", !token.special));
        // A given "id" is only checked for validity; the id actually used is worked out below.
        if (fields.find("id")) TARNWICK_TRY_VOID(fields.id("id"));
        if (!token.content.empty()) listed.push_back(std::move(token));
    }

    std::vector<AddedToken> specials, others;
    for (const AddedToken& token : listed)
        if (token.special && !vocabulary.specials_.find(token.content)) {
            vocabulary.specials_.insert(token.content, 0);
            specials.push_back(token);
        }
    std::optional<std::uint32_t> max_added;
    const auto model_size = static_cast<std::uint32_t>(model.vocab_size());
    for (const AddedToken& token : listed) {
        // An identical repeat is skipped. The same content with different flags keeps its id, but
        // the later flags overwrite tokens_.
        if (const auto known = vocabulary.ids_.find(token.content); known && vocabulary.tokens_[*known] == token)
            continue;
        // A token the vocabularies already hold keeps its id; a new one comes after everything.
        std::optional<std::uint32_t> id = vocabulary.ids_.find(token.content);
        if (!id) id = model.token_to_id(token.content);
        if (!id)
            id = !max_added ? model_size : (*max_added >= model_size || model_size == 0) ? *max_added + 1 : model_size;
        max_added = std::max(max_added.value_or(0), *id);
        vocabulary.ids_.insert(token.content, *id);
        vocabulary.tokens_[*id] = token;
        if (!vocabulary.specials_.find(token.content)) others.push_back(token);
    }

    // Specials come first so their patterns claim a trie entry before other tokens (see add).
    std::vector<AddedToken> all = std::move(specials);
    all.insert(all.end(), others.begin(), others.end());
    for (const AddedToken& token : all) {
        const std::uint32_t id = *vocabulary.ids_.find(token.content);
        if (!token.normalized) {
            vocabulary.raw_.add(token.content, id);
            continue;
        }
        std::string pattern = token.content;
        if (normalizer) {
            // The normalizer rewrites pattern in place, so the stored pattern matches the
            // normalized text; on failure the error names the token.
            auto normalized = normalizer->normalize(pattern);
            if (!normalized)
                return Error(fmt::format("added token `{}`: {}", token.content, normalized.error().message()));
        }
        vocabulary.normalized_.add(pattern, id);
    }
    return vocabulary;
}

// Only added tokens are searched; model ids give nullopt.
std::optional<std::string_view> AddedVocabulary::id_to_token(std::uint32_t id) const {
    const auto it = tokens_.find(id);
    if (it == tokens_.end()) return std::nullopt;
    return it->second.content;
}

bool AddedVocabulary::is_special(std::string_view content) const { return specials_.find(content).has_value(); }

namespace {

// Tests the first code point of the text for a word character; single_word uses it to check the
// text after a match.
bool starts_with_word(std::string_view text) {
    if (text.empty()) return false;
    std::size_t i = 0;
    return unicode::is_word(next_code_point(text, i));
}

// Same test on the last code point, for the text before a match.
bool ends_with_word(std::string_view text) {
    if (text.empty()) return false;
    std::size_t end = text.size();
    return unicode::is_word(previous_code_point(text, end));
}

}  // namespace

void AddedVocabulary::split(std::string_view text, const Matcher& matcher, PieceSink& sink) const {
    // done is the end of text already handed to the sink; each match emits the gap from done
    // before the token.
    std::size_t done = 0;
    matcher.for_each_match(text, [&](std::size_t start, std::size_t stop, std::uint32_t id) {
        const AddedToken& token = tokens_.at(id);
        if (token.single_word) {
            const bool word_before = start > 0 && ends_with_word(text.substr(0, start));
            const bool word_after = stop < text.size() && starts_with_word(text.substr(stop));
            // A rejected single_word match stays in the surrounding text. The matcher has already
            // moved past it, so no shorter overlapping match is tried there.
            if (word_before || word_after) return;
        }
        // lstrip pulls start back over preceding white space, but never before done, so no byte is
        // emitted twice; in "a  <t>" start moves from 3 to 1.
        if (token.lstrip) start = std::max(trim_trailing_white_space(text.substr(0, start)).size(), done);
        // rstrip pushes stop past the white space that follows.
        if (token.rstrip) stop = text.size() - trim_leading_white_space(text.substr(stop)).size();
        sink.emit(done, start);
        sink.emit_token(start, stop, id);
        done = stop;
    });
    // Emits whatever follows the last accepted match.
    sink.emit(done, text.size());
}

Result<void> AddedVocabulary::extract_and_normalize(PreTokenized& text, const Normalizer* normalizer) const {
    // Raw tokens are cut out before the normalizer runs; normalized ones afterwards, so their
    // normalized patterns are compared with normalized text.
    if (!raw_.empty()) {
        TARNWICK_TRY_VOID(text.split([&](std::string_view piece, const Piece&, PieceSink& sink) -> Result<void> {
            split(piece, raw_, sink);
            return {};
        }));
    }
    if (normalizer) {
        std::string scratch;
        const auto normalize = [&](std::string_view piece, const Piece&, std::string& out) -> Result<void> {
            scratch.assign(piece);
            TARNWICK_TRY_VOID(normalizer->normalize(scratch));
            // The size check runs before appending, so out never grows past the limit.
            TARNWICK_TRY_VOID(check_text_size(out.size() + scratch.size(), "normalizer"));
            out += scratch;
            return {};
        };
        TARNWICK_TRY_VOID(text.rewrite("normalizer", normalize));
    }
    if (!normalized_.empty()) {
        TARNWICK_TRY_VOID(text.split([&](std::string_view piece, const Piece&, PieceSink& sink) -> Result<void> {
            split(piece, normalized_, sink);
            return {};
        }));
    }
    return {};
}

}  // namespace tarnwick::tokenizer
