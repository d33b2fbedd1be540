// The post-processors of BERT and RoBERTa, which wrap a sequence in a classifier and a separator
// token, and the byte-level one, which only trims offsets and leaves the ids alone.

#include "post_processors/kinds.hpp"

#include <fmt/format.h>

namespace tarnwick::tokenizer::post_processors {

namespace {

// Puts cls before the ids and sep after them. For example, [5, 6] with cls 101 and sep 102 becomes
// [101, 5, 6, 102]. Without add_special_tokens the ids stay as they are.
class ClassifierSeparator final : public PostProcessor {
public:
    ClassifierSeparator(std::uint32_t cls, std::uint32_t sep) : cls_(cls), sep_(sep) {}
    void process(std::vector<std::uint32_t>& ids, bool add_special_tokens) const override {
        if (!add_special_tokens) return;
        ids.insert(ids.begin(), cls_);
        ids.push_back(sep_);
    }

private:
    std::uint32_t cls_, sep_;
};

// Leaves the ids unchanged in every case.
class OffsetsOnly final : public PostProcessor {
public:
    void process(std::vector<std::uint32_t>&, bool) const override {}
};

// A ["token", id] pair.
Result<std::uint32_t> token_pair(const JsonFields& fields, std::string_view key) {
    TARNWICK_TRY(const Json* value, fields.required(key));
    // The token string is checked but discarded, and only the id is returned. Ids above UINT32_MAX
    // are rejected before the narrowing get.
    if (!value->is_array() || value->size() != 2 || !(*value)[0].is_string() || !(*value)[1].is_number_unsigned() ||
        (*value)[1].get<std::uint64_t>() > UINT32_MAX)
        return fields.invalid(key, "a [token, id] pair");
    return (*value)[1].get<std::uint32_t>();
}

}  // namespace

Result<PostProcessorPtr> make_bert(const JsonFields& fields) {
    TARNWICK_TRY(const std::uint32_t sep, token_pair(fields, "sep"));
    TARNWICK_TRY(const std::uint32_t cls, token_pair(fields, "cls"));
    return PostProcessorPtr(new ClassifierSeparator(cls, sep));
}

Result<PostProcessorPtr> make_roberta(const JsonFields& fields) {
    TARNWICK_TRY(const std::uint32_t sep, token_pair(fields, "sep"));
    TARNWICK_TRY(const std::uint32_t cls, token_pair(fields, "cls"));
    // BERT and RoBERTa build the same class. RoBERTa also reads trim_offsets and add_prefix_space
    // so that a bad value stops the build, but the values are not kept.
    TARNWICK_TRY_VOID(fields.boolean_or("trim_offsets", true));
    TARNWICK_TRY_VOID(fields.boolean_or("add_prefix_space", true));
    return PostProcessorPtr(new ClassifierSeparator(cls, sep));
}

Result<PostProcessorPtr> make_byte_level(const JsonFields& fields) {
    // The three flags are read only so that a bad value stops the build, since OffsetsOnly keeps
    // nothing.
    TARNWICK_TRY_VOID(fields.boolean_or("add_prefix_space", true));
    TARNWICK_TRY_VOID(fields.boolean_or("trim_offsets", true));
    TARNWICK_TRY_VOID(fields.boolean_or("use_regex", true));
    return PostProcessorPtr(new OffsetsOnly());
}

}  // namespace tarnwick::tokenizer::post_processors
