/*
 * Reads the truncation and padding objects of tokenizer.json into Truncation and Padding, and
 * applies them to the id list of one encoding. An absent object means no such configuration. A
 * present one must be an object, and fields that are read but not kept, such as stride or
 * pad_token, are still type-checked. Padding fails past kMaxEncodingIds whatever length is
 * configured, and text_too_long words the error for text past kMaxTextBytes.
 */
#include "encoding_limits.hpp"

#include <fmt/format.h>

namespace tarnwick::tokenizer {

namespace {

// Shared by both objects; a missing direction means Right, and any other string than Right or Left
// is an error.
Result<Side> read_side(const JsonFields& fields) {
    TARNWICK_TRY(const std::string side, fields.string_or("direction", "Right"));
    if (side == "Right") return Side::right;
    if (side == "Left") return Side::left;
    return fields.invalid("direction", "Right or Left");
}

}  // namespace

Error text_too_long(std::string_view stage) {
    return Error(fmt::format("the {} makes the text longer than the limit of {} bytes", stage, kMaxTextBytes));
}

Result<std::optional<Truncation>> Truncation::from_json(const Json* object) {
    // A null pointer means no truncation, which is not an error.
    if (!object) return std::optional<Truncation>();
    const JsonFields fields(*object, "truncation");
    if (!object->is_object()) return fields.error("must be an object or null");
    Truncation truncation;
    TARNWICK_TRY(truncation.max_length, fields.unsigned_integer("max_length"));
    // stride is type-checked and then discarded.
    TARNWICK_TRY_VOID(fields.unsigned_or("stride", 0));
    TARNWICK_TRY(truncation.direction, read_side(fields));
    TARNWICK_TRY(const std::string strategy, fields.string_or("strategy", "LongestFirst"));
    if (strategy == "LongestFirst") truncation.strategy = Strategy::longest_first;
    else if (strategy == "OnlyFirst") truncation.strategy = Strategy::only_first;
    else if (strategy == "OnlySecond") truncation.strategy = Strategy::only_second;
    else return fields.invalid("strategy", "one of LongestFirst, OnlyFirst, OnlySecond");
    return std::optional<Truncation>(truncation);
}

Result<void> Truncation::apply(std::vector<std::uint32_t>& ids) const {
    if (ids.size() <= max_length) return {};
    // Applied to a single sequence, so only_second has nothing to cut and is refused; a max_length
    // of 0 skips that check and empties the list.
    if (max_length > 0 && strategy == Strategy::only_second)
        return Error("Truncation error: Second sequence not provided");
    if (direction == Side::right) ids.resize(max_length);
    else ids.erase(ids.begin(), ids.end() - static_cast<std::ptrdiff_t>(max_length));
    return {};
}

Result<std::optional<Padding>> Padding::from_json(const Json* object) {
    if (!object) return std::optional<Padding>();
    const JsonFields fields(*object, "padding");
    if (!object->is_object()) return fields.error("must be an object or null");
    Padding padding;
    if (const Json* strategy = fields.find("strategy")) {
        // Accepts exactly {"Fixed": n} with a non-negative integer n; any other object, and any
        // string but "BatchLongest", is refused, while an absent strategy leaves fixed_length
        // empty as BatchLongest does.
        if (strategy->is_object() && strategy->size() == 1 && strategy->contains("Fixed") &&
            (*strategy)["Fixed"].is_number_unsigned()) {
            padding.fixed_length = (*strategy)["Fixed"].get<std::size_t>();
        } else if (!(strategy->is_string() && strategy->get<std::string>() == "BatchLongest")) {
            return fields.invalid("strategy", R"("BatchLongest" or {"Fixed": length})");
        }
    }
    TARNWICK_TRY(padding.direction, read_side(fields));
    TARNWICK_TRY(const auto multiple_of, fields.optional_unsigned("pad_to_multiple_of"));
    if (multiple_of) padding.multiple_of = *multiple_of;
    // pad_id defaults to 0 and, when given, must fit in 32 bits.
    TARNWICK_TRY(padding.pad_id, fields.find("pad_id") ? fields.id("pad_id") : Result<std::uint32_t>(0u));
    TARNWICK_TRY_VOID(fields.unsigned_or("pad_type_id", 0));
    TARNWICK_TRY_VOID(fields.string_or("pad_token", "[PAD]"));
    return std::optional<Padding>(padding);
}

Result<void> Padding::apply(std::vector<std::uint32_t>& ids) const {
    const auto too_long = [] {
        return Error(fmt::format("Padding error: the padded length exceeds the limit of {} ids", kMaxEncodingIds));
    };
    // Without a fixed length the target starts at the list's own size, so only the rounding to a
    // multiple can add padding.
    std::size_t target = fixed_length.value_or(ids.size());
    if (target > kMaxEncodingIds) return too_long();
    // With 10 ids and multiple_of 8, rest is 6 and the target 16; a multiple_of of 0 is ignored.
    if (multiple_of && *multiple_of > 0 && target % *multiple_of != 0) {
        // Less than the multiple, so the sum is checked without wrapping.
        const std::size_t rest = *multiple_of - target % *multiple_of;
        // kMaxEncodingIds - target cannot wrap, because target was checked against the limit
        // above.
        if (rest > kMaxEncodingIds - target) return too_long();
        target += rest;
    }
    // A fixed length shorter than the list leaves it as is; padding never truncates.
    if (ids.size() >= target) return {};
    if (direction == Side::right) ids.resize(target, pad_id);
    else ids.insert(ids.begin(), target - ids.size(), pad_id);
    return {};
}

}  // namespace tarnwick::tokenizer
