#pragma once
// Byte-pair encoding: a piece starts as its characters and merges the adjacent pair of lowest
// rank until no pair has a merge.

#include "flat_map.hpp"
#include "models/model.hpp"
#include "models/vocabulary.hpp"

#include <array>
#include <mutex>
#include <optional>
#include <string>

namespace tarnwick::tokenizer {

class Bpe final : public Model {
public:
    static Result<std::unique_ptr<Bpe>> from_json(const JsonFields& fields, const VocabEntries* vocab,
                                                  const MergeEntries* merges);

    Result<void> tokenize(std::string_view piece, std::vector<std::uint32_t>& ids) const override;
    std::optional<std::uint32_t> token_to_id(std::string_view token) const override { return vocab_.find(token); }
    std::optional<std::string_view> id_to_token(std::uint32_t id) const override { return vocab_.token(id); }
    std::size_t vocab_size() const override { return vocab_.size(); }

private:
    struct Merge {
        std::uint32_t rank = 0;
        std::uint32_t id = 0;
    };

    Bpe() = default;
    Result<void> merge_word(std::string_view piece, std::vector<std::uint32_t>& ids) const;
    std::optional<std::uint32_t> symbol_id(std::string_view piece, std::size_t begin, std::size_t end) const;
    bool cached(std::string_view piece, std::vector<std::uint32_t>& ids) const;
    void remember(std::string_view piece, const std::uint32_t* ids, std::size_t count) const;

    Vocabulary vocab_;
    PairMap<Merge> merges_;
    std::optional<std::string> unk_token_;
    std::string continuing_subword_prefix_;
    std::string end_of_word_suffix_;
    bool fuse_unk_ = false;
    bool byte_fallback_ = false;
    bool ignore_merges_ = false;
    // Ids of single characters below U+10000, usable when no prefix or suffix decorates them.
    std::vector<std::uint32_t> char_ids_;
    std::array<std::uint32_t, 256> byte_fallback_ids_{};

    // Merge results keyed by piece, bounded in size.
    struct Cache {
        std::mutex mutex;
        StringIdMap index;
        std::vector<std::pair<std::uint32_t, std::uint32_t>> spans;
        std::vector<std::uint32_t> ids;
    };
    std::unique_ptr<Cache> cache_ = std::make_unique<Cache>();
};

}  // namespace tarnwick::tokenizer
