/*
 * Builds the BPE model from its vocabulary and ranked merge list, and splits each piece of text
 * into ids. from_json checks that each merge's parts and result are in the vocabulary, and stores
 * the merges in a PairMap keyed by the pair's ids. tokenize turns characters into symbol ids,
 * using byte fallback or the unknown token for the rest. merge_word then applies merges, lowest
 * rank first, through a heap over a linked list of symbols. Short pieces go into a cache behind a
 * mutex that is only tried, never waited on, and working buffers are thread-local.
 */
#include "models/bpe.hpp"

#include <tarnwick/utf8.hpp>

#include <fmt/format.h>

#include <algorithm>

namespace tarnwick::tokenizer {

namespace {

// Pieces stored before the cache stops taking new ones; nothing is evicted.
constexpr std::size_t kCacheCapacity = 10000;
// Pieces of this many bytes or more bypass the cache.
constexpr std::size_t kCacheMaxPieceLength = 256;
// Marks a missing id in char_ids_ and byte_fallback_ids_, a merged-away symbol, and no pending
// unknown in merge_word.
constexpr std::uint32_t kUnknown = UINT32_MAX;
// Scratch lists whose capacity passes this many symbols are freed after the word.
constexpr std::size_t kKeptScratchSymbols = std::size_t{1} << 16;

// Twelve bytes a character and eight a queued pair, as a prompt may be one word of many MiB. A
// symbol merged into its left neighbour is left with the id kUnknown.
struct Symbol {
    std::uint32_t id;
    // Index of the left neighbour in the list, -1 at the start.
    std::int32_t prev;
    // Index of the right neighbour, -1 at the end.
    std::int32_t next;
};

// A rank names one merge: when popped, the pair at `pos` must still have it.
struct QueuedMerge {
    // Rank of the merge the pair had when queued.
    std::uint32_t rank;
    // Index of the pair's left symbol.
    std::uint32_t pos;
};

// Lowest rank first, then leftmost.
struct LaterMerge {
    bool operator()(const QueuedMerge& a, const QueuedMerge& b) const {
        // Reversed because the std heap functions keep the largest on top; equal ranks mean the
        // same merge at two places, and the leftmost goes first.
        return a.rank != b.rank ? a.rank > b.rank : a.pos > b.pos;
    }
};

struct Scratch {
    std::vector<Symbol> symbols;
    std::vector<QueuedMerge> queue;
    std::string text;
};

Scratch& scratch() {
    // One per thread, so concurrent calls never share buffers, and capacity kept between words
    // saves allocation.
    static thread_local Scratch s;
    return s;
}

}  // namespace

Result<std::unique_ptr<Bpe>> Bpe::from_json(const JsonFields& fields, const VocabEntries* vocab,
                                            const MergeEntries* merges) {
    std::unique_ptr<Bpe> bpe(new Bpe());
    // A null pointer means the field was absent.
    if (!vocab) return fields.error("missing field `vocab` (an object of tokens and ids)");
    if (!merges) return fields.error("missing field `merges`");
    TARNWICK_TRY(bpe->vocab_, Vocabulary::from_entries(*vocab, fields.component()));
    TARNWICK_TRY(bpe->unk_token_, fields.optional_string("unk_token"));
    TARNWICK_TRY(auto prefix, fields.optional_string("continuing_subword_prefix"));
    TARNWICK_TRY(auto suffix, fields.optional_string("end_of_word_suffix"));
    bpe->continuing_subword_prefix_ = prefix.value_or("");
    bpe->end_of_word_suffix_ = suffix.value_or("");
    TARNWICK_TRY(bpe->fuse_unk_, fields.boolean_or("fuse_unk", false));
    TARNWICK_TRY(bpe->byte_fallback_, fields.boolean_or("byte_fallback", false));
    TARNWICK_TRY(bpe->ignore_merges_, fields.boolean_or("ignore_merges", false));
    // Zero or null dropout is accepted; null counts as absent through find.
    if (const Json* dropout = fields.find("dropout")) {
        if (!dropout->is_number()) return fields.invalid("dropout", "a number or null");
        const double p = dropout->get<double>();
        if (p < 0.0 || p > 1.0) return fields.error("`dropout` must be between 0 and 1");
        // Random merges would make the same text encode differently from one call to the next.
        if (p > 0.0) return fields.error("`dropout` above 0 is not supported");
    }

    const std::size_t prefix_length = bpe->continuing_subword_prefix_.size();
    bpe->merges_.reserve(merges->entries.size());
    std::string merged;
    for (std::size_t rank = 0; rank < merges->entries.size(); ++rank) {
        const auto& entry = merges->entries[rank];
        const std::string_view left = merges->left(entry), right = merges->right(entry);
        const auto left_id = bpe->vocab_.find(left);
        if (!left_id) return fields.error(fmt::format("merge token `{}` is not in the vocabulary", left));
        const auto right_id = bpe->vocab_.find(right);
        if (!right_id) return fields.error(fmt::format("merge token `{}` is not in the vocabulary", right));
        // Guards the substr below, which needs at least prefix_length bytes; those bytes are not
        // compared with the prefix.
        if (right.size() < prefix_length)
            return fields.error(fmt::format("merge token `{}` lacks the continuing subword prefix", right));
        // The right part loses its prefix before joining: with prefix "##", "a" + "##b" must find
        // "ab" in the vocabulary.
        merged.assign(left);
        merged.append(right.substr(prefix_length));
        const auto merged_id = bpe->vocab_.find(merged);
        if (!merged_id) return fields.error(fmt::format("merge token `{}` is not in the vocabulary", merged));
        // The merge's index in the list is its rank; a repeated pair keeps the later rank.
        bpe->merges_.insert(*left_id, *right_id, {static_cast<std::uint32_t>(rank), *merged_id});
    }

    // The direct table only holds when symbols carry no decoration, since with a prefix or suffix
    // a character's token depends on its position.
    if (prefix_length == 0 && bpe->end_of_word_suffix_.empty()) {
        // One slot per code point below U+10000; surrogates have no UTF-8 form and stay unknown.
        bpe->char_ids_.assign(0x10000, kUnknown);
        std::string one;
        for (char32_t c = 0; c < 0x10000; ++c) {
            if (c >= 0xD800 && c < 0xE000) continue;
            one.clear();
            append_utf8(one, c);
            if (const auto id = bpe->vocab_.find(one)) bpe->char_ids_[c] = *id;
        }
    }
    for (unsigned b = 0; b < 256; ++b)
        bpe->byte_fallback_ids_[b] = bpe->vocab_.find(fmt::format("<0x{:02X}>", b)).value_or(kUnknown);
    return bpe;
}

// Id of the character at [begin, end) of piece. With the table it indexes by code point and asks
// the vocabulary only above U+FFFF; otherwise it adds the prefix unless the character is first and
// the suffix if it is last.
std::optional<std::uint32_t> Bpe::symbol_id(std::string_view piece, std::size_t begin, std::size_t end) const {
    if (!char_ids_.empty()) {
        std::size_t i = begin;
        const char32_t c = next_code_point(piece, i);
        if (c < 0x10000) {
            const std::uint32_t id = char_ids_[c];
            if (id == kUnknown) return std::nullopt;
            return id;
        }
        return vocab_.find(piece.substr(begin, end - begin));
    }
    // Reuses the thread's buffer; only the id survives the call.
    std::string& text = scratch().text;
    text.clear();
    if (begin > 0) text += continuing_subword_prefix_;
    text.append(piece.substr(begin, end - begin));
    if (end == piece.size()) text += end_of_word_suffix_;
    return vocab_.find(text);
}

// Appends the ids of one piece to `ids`, keeping what is already there.
Result<void> Bpe::tokenize(std::string_view piece, std::vector<std::uint32_t>& ids) const {
    if (piece.empty()) return {};
    // With ignore_merges, a piece that is itself a vocabulary token skips merging and the cache.
    if (ignore_merges_) {
        if (const auto id = vocab_.find(piece)) {
            ids.push_back(*id);
            return {};
        }
    }
    if (cached(piece, ids)) return {};
    // merge_word appends, so the new ids start at `first` and only they are remembered.
    const std::size_t first = ids.size();
    TARNWICK_TRY_VOID(merge_word(piece, ids));
    // Reached only when merging succeeded, so a failed piece is never cached.
    remember(piece, ids.data() + first, ids.size() - first);
    return {};
}

Result<void> Bpe::merge_word(std::string_view piece, std::vector<std::uint32_t>& ids) const {
    auto& symbols = scratch().symbols;
    symbols.clear();
    // Room for every symbol at once, so that a long word is never copied while the list grows; a word
    // has no more symbols than bytes, so an ordinary one is not counted.
    if (piece.size() > symbols.capacity()) {
        // One symbol per byte with byte fallback, one per code point otherwise.
        symbols.reserve(byte_fallback_ ? piece.size() : tarnwick::count_code_points(piece));
    }
    // Appends a symbol and links it after the current last one.
    const auto add = [&](std::uint32_t id) {
        const auto index = static_cast<std::int32_t>(symbols.size());
        if (index > 0) symbols.back().next = index;
        symbols.push_back({id, index - 1, -1});
    };

    // An unknown symbol not yet appended, so that fuse_unk can fold a run of them into one.
    std::uint32_t unk_id = kUnknown;
    for (std::size_t i = 0; i < piece.size();) {
        const std::size_t begin = i;
        i += utf8_sequence_length(static_cast<unsigned char>(piece[i]));
        const auto length = static_cast<std::uint32_t>(i - begin);
        if (const auto id = symbol_id(piece, begin, i)) {
            // A pending unknown is flushed first so the order of symbols is kept.
            if (unk_id != kUnknown) {
                add(unk_id);
                unk_id = kUnknown;
            }
            add(*id);
            continue;
        }
        if (byte_fallback_) {
            // The bytes of the decorated symbol, each as its <0xXX> token, when all of them exist.
            std::string decorated;
            if (begin > 0) decorated += continuing_subword_prefix_;
            decorated.append(piece.substr(begin, length));
            if (i == piece.size()) decorated += end_of_word_suffix_;
            // All or nothing: if any byte lacks its token, the character falls through to the
            // unknown token.
            const bool all = std::all_of(decorated.begin(), decorated.end(), [&](char b) {
                return byte_fallback_ids_[static_cast<unsigned char>(b)] != kUnknown;
            });
            if (all) {
                for (const char b : decorated) add(byte_fallback_ids_[static_cast<unsigned char>(b)]);
                continue;
            }
        }
        // Without unk_token the character is dropped and gives no id.
        if (unk_token_) {
            const auto id = vocab_.find(*unk_token_);
            if (!id) return Error(fmt::format("unknown token `{}` is not in the vocabulary", *unk_token_));
            // Fused, a run of unknown characters stays one symbol.
            if (unk_id == kUnknown || !fuse_unk_) {
                // Unfused, each unknown flushes the pending one and takes its place; fused, the
                // pending one absorbs it. Two unknown characters give two ids unfused, one fused.
                if (unk_id != kUnknown) add(unk_id);
                unk_id = *id;
            }
        }
    }
    // Flushes an unknown run that ends the piece.
    if (unk_id != kUnknown) add(unk_id);

    auto& queue = scratch().queue;
    queue.clear();
    queue.reserve(symbols.size());
    // Seeds the heap with every adjacent pair that has a merge.
    for (std::size_t pos = 0; pos + 1 < symbols.size(); ++pos) {
        if (const Merge* m = merges_.find(symbols[pos].id, symbols[pos + 1].id))
            queue.push_back({m->rank, static_cast<std::uint32_t>(pos)});
    }
    std::make_heap(queue.begin(), queue.end(), LaterMerge{});
    while (!queue.empty()) {
        std::pop_heap(queue.begin(), queue.end(), LaterMerge{});
        const QueuedMerge top = queue.back();
        queue.pop_back();
        Symbol& current = symbols[top.pos];
        // Entries go stale as merges happen and are skipped rather than removed: the symbol was
        // merged away or has lost its right neighbour.
        if (current.id == kUnknown || current.next < 0) continue;
        const Symbol right = symbols[static_cast<std::size_t>(current.next)];
        const Merge* still = merges_.find(current.id, right.id);
        // The pair's current ids must still give the queued rank; after a neighbour merged, an old
        // entry at this position no longer matches.
        if (!still || still->rank != top.rank) continue;

        // The right symbol keeps its slot, marked kUnknown and unlinked, so indices in queued
        // entries stay valid.
        symbols[static_cast<std::size_t>(current.next)].id = kUnknown;
        current.id = still->id;
        current.next = right.next;
        if (right.next >= 0) symbols[static_cast<std::size_t>(right.next)].prev = static_cast<std::int32_t>(top.pos);

        // The new symbol may merge with either neighbour, so both pairs are queued with their
        // current ranks.
        if (current.prev >= 0) {
            const Symbol& previous = symbols[static_cast<std::size_t>(current.prev)];
            if (const Merge* m = merges_.find(previous.id, current.id)) {
                queue.push_back({m->rank, static_cast<std::uint32_t>(current.prev)});
                std::push_heap(queue.begin(), queue.end(), LaterMerge{});
            }
        }
        if (current.next >= 0) {
            const Symbol& following = symbols[static_cast<std::size_t>(current.next)];
            if (const Merge* m = merges_.find(current.id, following.id)) {
                queue.push_back({m->rank, top.pos});
                std::push_heap(queue.begin(), queue.end(), LaterMerge{});
            }
        }
    }
    // Index order matches list order, as a merge only absorbs the right neighbour into the left.
    for (const Symbol& symbol : symbols)
        if (symbol.id != kUnknown) ids.push_back(symbol.id);
    // The lists of an exceptionally long word are not kept for the thread's later words.
    if (symbols.capacity() > kKeptScratchSymbols) {
        // Swapping with empty vectors releases the memory; clear alone would keep the capacity.
        std::vector<Symbol>().swap(symbols);
        std::vector<QueuedMerge>().swap(queue);
    }
    return {};
}

// Copies the remembered ids of `piece` onto `ids`; a long piece, a busy lock or a miss returns
// false and the caller merges instead.
bool Bpe::cached(std::string_view piece, std::vector<std::uint32_t>& ids) const {
    if (piece.size() >= kCacheMaxPieceLength) return false;
    // try_to_lock: under contention a thread merges the word itself rather than wait.
    std::unique_lock lock(cache_->mutex, std::try_to_lock);
    if (!lock.owns_lock()) return false;
    const auto entry = cache_->index.find(piece);
    if (!entry) return false;
    // Each span is the offset and count of one piece's ids in the flat ids array.
    const auto [offset, count] = cache_->spans[*entry];
    ids.insert(ids.end(), cache_->ids.begin() + offset, cache_->ids.begin() + offset + count);
    return true;
}

void Bpe::remember(std::string_view piece, const std::uint32_t* ids, std::size_t count) const {
    if (piece.size() >= kCacheMaxPieceLength) return;
    std::unique_lock lock(cache_->mutex, std::try_to_lock);
    // Same non-blocking lock; once kCacheCapacity pieces are stored, new ones are skipped.
    if (!lock.owns_lock() || cache_->spans.size() >= kCacheCapacity) return;
    // The piece's index is the span count before the append, which cached uses to find its span.
    cache_->index.insert(piece, static_cast<std::uint32_t>(cache_->spans.size()));
    cache_->spans.emplace_back(static_cast<std::uint32_t>(cache_->ids.size()), static_cast<std::uint32_t>(count));
    cache_->ids.insert(cache_->ids.end(), ids, ids + count);
}

}  // namespace tarnwick::tokenizer
