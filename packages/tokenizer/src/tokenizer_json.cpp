/*
 * Streams a tokenizer.json through nlohmann's SAX interface. Ordinary values are placed into a
 * JSON tree, using a stack of open containers and the key path that leads to them. When the path
 * reaches model.vocab as an object, or model.merges, the handler switches mode and appends token
 * texts to flat arenas instead of building nodes. A placeholder is left in the tree at that point.
 * Any callback that returns false stops the parse, and the first message recorded becomes the
 * error.
 */
#include "tokenizer_json.hpp"

#include <fmt/format.h>

namespace tarnwick::tokenizer {

namespace {

// Each callback returns true to continue or false to stop the parse; `mode_` says whether values
// go into the tree, the vocabulary, the merge list or the pair being read.
class Handler {
public:
    using number_integer_t = Json::number_integer_t;
    using number_unsigned_t = Json::number_unsigned_t;
    using number_float_t = Json::number_float_t;
    using string_t = Json::string_t;
    using binary_t = Json::binary_t;

    explicit Handler(TokenizerJson& out) : out_(out) {}

    bool null() { return value(nullptr); }
    bool boolean(bool v) { return value(v); }
    bool number_integer(number_integer_t v) { return value(v); }
    bool number_unsigned(number_unsigned_t v) {
        if (mode_ == Mode::vocab) {
            // key() has already appended the token text and recorded where it starts, so the
            // length is the growth of the arena since then. For example, with arena "ab", key "cd"
            // gives offset 2 and length 2. A negative id arrives through number_integer instead
            // and fails in value().
            vocab().entries.push_back({static_cast<std::uint32_t>(vocab_key_offset_),
                                       static_cast<std::uint32_t>(vocab().arena.size() - vocab_key_offset_), v});
            return true;
        }
        return value(v);
    }
    bool number_float(number_float_t v, const string_t&) { return value(v); }
    bool string(string_t& v) {
        if (mode_ == Mode::merges) return legacy_merge(v);
        if (mode_ == Mode::merge_pair) {
            // A third string inside one pair is refused as soon as it arrives.
            if (pair_size_ == 2)
                return fail(fmt::format("model: merge {} must be a pair of tokens", merges().entries.size()));
            pair_[pair_size_++] = append(merges().arena, v);
            return true;
        }
        return value(std::move(v));
    }
    bool binary(binary_t&) { return fail("binary values are not JSON"); }

    bool start_object(std::size_t) {
        // Nothing in the vocabulary or merges may be an object.
        if (mode_ != Mode::tree) return fail(bulk_shape_error());
        // Only an object vocabulary is streamed; an array vocabulary is not caught here and falls
        // through into the tree.
        if (at_model_member("vocab")) {
            mode_ = Mode::vocab;
            out_.model_vocab.emplace();
            *slot_ = Json::object();
            return true;
        }
        Json* object = open(Json::object());
        stack_.push_back(object);
        return true;
    }
    bool key(string_t& k) {
        if (mode_ == Mode::vocab) {
            vocab_key_offset_ = append(vocab().arena, k).first;
            return true;
        }
        // keys_ holds one key per open container. keys_[d-1] is the key last read inside the
        // container at depth d.
        keys_.resize(stack_.size());
        keys_.back() = k;
        // operator[] inserts a null entry (or reuses the one for a repeated key) that the next
        // value overwrites through `slot_`.
        slot_ = &(*stack_.back())[k];
        return true;
    }
    bool end_object() {
        if (mode_ == Mode::vocab) {
            mode_ = Mode::tree;
            return true;
        }
        stack_.pop_back();
        keys_.resize(stack_.size());
        return true;
    }
    bool start_array(std::size_t) {
        // In merges mode an inner array starts a ["a", "b"] pair.
        if (mode_ == Mode::merges) {
            if (!same_merge_form(true)) return false;
            mode_ = Mode::merge_pair;
            pair_size_ = 0;
            return true;
        }
        if (mode_ != Mode::tree) return fail(bulk_shape_error());
        // model.merges is streamed whatever it holds. Its tree entry becomes an empty array, and
        // nothing is pushed on the stack.
        if (at_model_member("merges")) {
            mode_ = Mode::merges;
            out_.model_merges.emplace();
            *slot_ = Json::array();
            return true;
        }
        Json* array = open(Json::array());
        stack_.push_back(array);
        return true;
    }
    bool end_array() {
        if (mode_ == Mode::merge_pair) {
            if (pair_size_ != 2)
                return fail(fmt::format("model: merge {} must be a pair of tokens", merges().entries.size()));
            // The pair is stored only once it is complete, so a one-string pair never reaches the
            // entries.
            merges().entries.push_back({pair_[0].first, pair_[0].second, pair_[1].first, pair_[1].second});
            mode_ = Mode::merges;
            return true;
        }
        // The closing bracket of the merges array itself.
        if (mode_ == Mode::merges) {
            mode_ = Mode::tree;
            return true;
        }
        stack_.pop_back();
        keys_.resize(stack_.size());
        return true;
    }
    // nlohmann calls this on malformed text; the message is kept in the same first-error slot as
    // the handler's own failures.
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
        std::string what = ex.what();
        // Drop the library's "[json.exception.parse_error.101] " prefix.
        if (const auto close = what.find("] "); what.starts_with("[json.exception") && close != std::string::npos)
            what.erase(0, close + 2);
        return fail(fmt::format("invalid JSON: {}", what));
    }

    const std::string& error() const { return error_; }

private:
    enum class Mode { tree, vocab, merges, merge_pair };

    bool fail(std::string message) {
        // Only the first failure is kept, so any error reported after it cannot hide the cause.
        if (error_.empty()) error_ = std::move(message);
        return false;
    }

    // Only called outside tree mode. In vocab mode it names the vocabulary; otherwise merges have
    // been started, so model_merges is set.
    std::string bulk_shape_error() const {
        return mode_ == Mode::vocab ? "model: field `vocab` must map each token to a non-negative integer id"
                                    : fmt::format("model: merge {} must be a string or a pair of tokens",
                                                  out_.model_merges->entries.size());
    }

    bool at_model_member(std::string_view name) const {
        // True only directly inside the root's "model" object. For {"model": {"vocab": {...}}},
        // the stack is [root, model] and the keys are ["model", "vocab"] when the inner object
        // opens. A "vocab" anywhere else stays in the tree.
        return stack_.size() == 2 && keys_.size() == 2 && keys_[0] == "model" && keys_[1] == name &&
               stack_[1]->is_object();
    }

    // Either every merge is "a b" or every merge is ["a", "b"].
    bool same_merge_form(bool pair) {
        // Whichever form the first merge uses becomes the required form for the rest.
        if (!merge_form_) merge_form_ = pair;
        if (*merge_form_ == pair) return true;
        return fail(R"(model: field `merges` mixes the "a b" and ["a", "b"] forms)");
    }

    static std::pair<std::uint32_t, std::uint32_t> append(std::string& arena, std::string_view text) {
        // Offsets and lengths are stored as 32 bits, measured from the start of the arena.
        const auto offset = static_cast<std::uint32_t>(arena.size());
        arena.append(text);
        return {offset, static_cast<std::uint32_t>(text.size())};
    }

    bool legacy_merge(std::string_view text) {
        // Merges files begin with a version comment, which some tokenizer.json files kept.
        if (text.starts_with("#version")) return true;
        if (!same_merge_form(false)) return false;
        const auto space = text.find(' ');
        // Exactly one space is allowed: "h e" gives left "h" and right "e", while "he" and "a b c"
        // are refused.
        if (space == std::string_view::npos || text.find(' ', space + 1) != std::string_view::npos)
            return fail(fmt::format("model: merge {} `{}` is not two tokens separated by a space",
                                    merges().entries.size(), text));
        const auto left = append(merges().arena, text.substr(0, space));
        const auto right = append(merges().arena, text.substr(space + 1));
        merges().entries.push_back({left.first, left.second, right.first, right.second});
        return true;
    }

    template <class V>
    bool value(V&& v) {
        if (mode_ != Mode::tree) return fail(bulk_shape_error());
        open(Json(std::forward<V>(v)));
        return true;
    }

    // Places a new value where the parser stands and returns it.
    Json* open(Json v) {
        // The first value opened becomes the root.
        if (stack_.empty()) {
            out_.root = std::move(v);
            return &out_.root;
        }
        Json* parent = stack_.back();
        // Pointers held on the stack stay valid because a container only receives a new element
        // after its open child has closed.
        if (parent->is_array()) {
            parent->push_back(std::move(v));
            return &parent->back();
        }
        *slot_ = std::move(v);
        return slot_;
    }

    VocabEntries& vocab() { return *out_.model_vocab; }
    MergeEntries& merges() { return *out_.model_merges; }

    TokenizerJson& out_;
    std::vector<Json*> stack_;
    std::vector<std::string> keys_;
    Json* slot_ = nullptr;
    Mode mode_ = Mode::tree;
    std::size_t vocab_key_offset_ = 0;
    std::pair<std::uint32_t, std::uint32_t> pair_[2];
    std::size_t pair_size_ = 0;
    std::optional<bool> merge_form_;
    std::string error_;
};

}  // namespace

Result<TokenizerJson> parse_tokenizer_json(std::string_view text) {
    TokenizerJson out;
    Handler handler(out);
    bool ok = false;
    try {
        // The handler's callbacks drive the parse. Exceptions thrown during it, such as a failed
        // allocation, become errors here.
        ok = Json::sax_parse(text, &handler);
    } catch (const std::exception& e) {
        return Error(fmt::format("invalid JSON: {}", e.what()));
    }
    // If no callback recorded a message, the generic text is used.
    if (!ok) return Error(handler.error().empty() ? std::string("invalid JSON") : handler.error());
    // A file whose top level is an array or a scalar, such as "[]", is refused.
    if (!out.root.is_object()) return Error("tokenizer.json must hold a JSON object");
    return out;
}

}  // namespace tarnwick::tokenizer
