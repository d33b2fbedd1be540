/*
 * Both tables use linear probing over a power-of-two slot array kept at most half full, so each
 * probe reaches an empty slot and every loop ends. StringIdMap keeps its entries in insertion
 * order, with their bytes in one shared arena, and its slots hold only entry indices. PairMap
 * stores the packed pair and its value in the slot itself. Neither class has a removal, so an
 * empty slot can end every search.
 */
#pragma once
// Open-addressing tables for the two lookups on the encode path: token text to id, and a pair of
// ids to its merge.

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::tokenizer {

// Mixes eight bytes at a time; the length goes into the seed, and the last 1 to 7 bytes are
// zero-padded into one word, so only the seed tells "a" from "a\0".
inline std::uint64_t hash_bytes(std::string_view text) {
    std::uint64_t h = 0x9E3779B97F4A7C15ull ^ (text.size() * 0xFF51AFD7ED558CCDull);
    const char* p = text.data();
    std::size_t n = text.size();
    while (n >= 8) {
        std::uint64_t word;
        std::memcpy(&word, p, 8);
        h = (h ^ word) * 0xC2B2AE3D27D4EB4Full;
        h ^= h >> 29;
        p += 8;
        n -= 8;
    }
    if (n > 0) {
        std::uint64_t word = 0;
        std::memcpy(&word, p, n);
        h = (h ^ word) * 0xC2B2AE3D27D4EB4Full;
    }
    h ^= h >> 32;
    h *= 0x9E3779B97F4A7C15ull;
    return h ^ (h >> 29);
}

// The smallest power of two, at least 16, that reaches twice the entry count: 20 entries give 64,
// 8 give 16.
inline std::size_t table_capacity(std::size_t entries) {
    std::size_t capacity = 16;
    while (capacity < entries * 2) capacity <<= 1;
    return capacity;
}

// Token text to id. Texts live in one arena; inserting a present text replaces its id.
class StringIdMap {
public:
    void reserve(std::size_t entries, std::size_t text_bytes = 0) {
        entries_.reserve(entries);
        arena_.reserve(text_bytes);
        rehash(table_capacity(entries));
    }

    void insert(std::string_view text, std::uint32_t id) {
        // The check counts the new entry even when the text turns out to be present, so a
        // replacement can still grow the table.
        if ((entries_.size() + 1) * 2 > slots_.size()) rehash(table_capacity(entries_.size() + 1));
        const std::uint64_t h = hash_bytes(text);
        for (std::size_t i = h & mask_;; i = (i + 1) & mask_) {
            std::uint32_t& slot = slots_[i];
            if (slot == kEmpty) {
                // The slot holds the index into entries_; texts are only appended to the arena, so
                // an existing offset never moves.
                slot = static_cast<std::uint32_t>(entries_.size());
                entries_.push_back({static_cast<std::uint32_t>(arena_.size()), static_cast<std::uint32_t>(text.size()),
                                    id, static_cast<std::uint32_t>(h)});
                arena_.append(text);
                return;
            }
            Entry& entry = entries_[slot];
            // The low 32 bits of the hash screen out most mismatches before the bytes are
            // compared.
            if (entry.hash == static_cast<std::uint32_t>(h) && view(entry) == text) {
                entry.id = id;
                return;
            }
        }
    }

    std::optional<std::uint32_t> find(std::string_view text) const {
        // Before the first insert or reserve the slot array is empty, and masking into it would
        // index nothing.
        if (entries_.empty()) return std::nullopt;
        const std::uint64_t h = hash_bytes(text);
        for (std::size_t i = h & mask_;; i = (i + 1) & mask_) {
            const std::uint32_t slot = slots_[i];
            // An empty slot ends the probe: a present text would have been placed at or before it.
            if (slot == kEmpty) return std::nullopt;
            const Entry& entry = entries_[slot];
            if (entry.hash == static_cast<std::uint32_t>(h) && view(entry) == text) return entry.id;
        }
    }

    std::size_t size() const { return entries_.size(); }

    // Calls f(text, id, index) for every entry; `index` stays valid for `text_at`.
    template <class F>
    void for_each(F&& f) const {
        for (std::uint32_t i = 0; i < entries_.size(); ++i) f(view(entries_[i]), entries_[i].id, i);
    }
    // The index is the position in insertion order, as for_each passes it.
    std::string_view text_at(std::uint32_t index) const { return view(entries_[index]); }

private:
    static constexpr std::uint32_t kEmpty = UINT32_MAX;
    struct Entry {
        std::uint32_t offset, length, id, hash;
    };
    std::string_view view(const Entry& entry) const {
        return std::string_view(arena_).substr(entry.offset, entry.length);
    }

    // Only grows. It rebuilds the slots from entries_ in entry order, rehashing the text because
    // the stored hash keeps only 32 bits; the arena and entries stay in place.
    void rehash(std::size_t capacity) {
        if (capacity <= slots_.size()) return;
        slots_.assign(capacity, kEmpty);
        mask_ = capacity - 1;
        for (std::uint32_t e = 0; e < entries_.size(); ++e) {
            std::size_t i = hash_bytes(view(entries_[e])) & mask_;
            while (slots_[i] != kEmpty) i = (i + 1) & mask_;
            slots_[i] = e;
        }
    }

    std::vector<Entry> entries_;
    std::vector<std::uint32_t> slots_;
    std::string arena_;
    std::size_t mask_ = 0;
};

// A pair of ids to a value; inserting a present pair replaces its value.
template <class Value>
class PairMap {
public:
    void reserve(std::size_t entries) { rehash(table_capacity(entries)); }

    // Same half-full rule as StringIdMap; a pair already present gets its value overwritten.
    void insert(std::uint32_t a, std::uint32_t b, Value value) {
        if ((size_ + 1) * 2 > slots_.size()) rehash(table_capacity(size_ + 1));
        const std::uint64_t key = pack(a, b);
        for (std::size_t i = mix(key) & mask_;; i = (i + 1) & mask_) {
            Slot& slot = slots_[i];
            if (slot.key == kEmpty) {
                slot = {key, value};
                ++size_;
                return;
            }
            if (slot.key == key) {
                slot.value = value;
                return;
            }
        }
    }

    const Value* find(std::uint32_t a, std::uint32_t b) const {
        if (size_ == 0) return nullptr;
        const std::uint64_t key = pack(a, b);
        for (std::size_t i = mix(key) & mask_;; i = (i + 1) & mask_) {
            const Slot& slot = slots_[i];
            if (slot.key == key) return &slot.value;
            if (slot.key == kEmpty) return nullptr;
        }
    }

private:
    static constexpr std::uint64_t kEmpty = UINT64_MAX;
    struct Slot {
        std::uint64_t key = kEmpty;
        Value value{};
    };
    // a in the high half, b in the low, so (1,2) and (2,1) are different keys.
    static std::uint64_t pack(std::uint32_t a, std::uint32_t b) { return (std::uint64_t{a} << 32) | b; }
    // Folds high bits into the low ones that the mask keeps; without it, a, held in the high half,
    // would not affect the slot.
    static std::uint64_t mix(std::uint64_t key) {
        key ^= key >> 33;
        key *= 0xFF51AFD7ED558CCDull;
        return key ^ (key >> 33);
    }

    // Swaps in a fresh array and re-probes every occupied old slot; size_ is unchanged.
    void rehash(std::size_t capacity) {
        if (capacity <= slots_.size()) return;
        std::vector<Slot> old(capacity);
        old.swap(slots_);
        mask_ = capacity - 1;
        for (const Slot& slot : old) {
            if (slot.key == kEmpty) continue;
            std::size_t i = mix(slot.key) & mask_;
            while (slots_[i].key != kEmpty) i = (i + 1) & mask_;
            slots_[i] = slot;
        }
    }

    std::vector<Slot> slots_;
    std::size_t size_ = 0;
    std::size_t mask_ = 0;
};

}  // namespace tarnwick::tokenizer
