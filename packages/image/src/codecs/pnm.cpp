/*
 * Decodes the Netpbm family: the two-byte signature selects plain-text P1–P3, binary P4–P6 or the
 * key/value header of P7. A Cursor walks the header, skipping white space and '#' comments. The
 * parsed Header then sends the raster to read_bitmap for P1/P4, or to read_samples, which uses
 * 8-bit samples up to a maximum value of 255 and 16-bit samples above it. Sizes are checked with
 * check_size and against the bytes left before the image is allocated, and each sample is rescaled
 * from 0..maxval to the full range of its type.
 */
#include "codecs.hpp"

#include <tarnwick/quote.hpp>

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

namespace tarnwick::image::codecs {
namespace {

// The six ASCII white-space bytes; header tokens, comment skipping and end_binary_header all share
// this set.
bool is_space(std::uint8_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// All methods share one position, so header fields must be read in file order; the binary raster
// is later read from position() without moving the cursor.
class Cursor {
public:
    explicit Cursor(Bytes bytes) : bytes_(bytes) {}

    // Skips white space and comments that run from '#' to the end of the line.
    void skip_space() {
        // A comment stops at its newline without consuming it; the next pass takes that newline as
        // white space, so a '#' line may fall between any two tokens.
        while (pos_ < bytes_.size()) {
            if (is_space(bytes_[pos_])) {
                ++pos_;
            } else if (bytes_[pos_] == '#') {
                while (pos_ < bytes_.size() && bytes_[pos_] != '\n') ++pos_;
            } else {
                break;
            }
        }
    }

    std::optional<std::uint32_t> number() {
        skip_space();
        std::uint64_t value = 0;
        const std::size_t start = pos_;
        while (pos_ < bytes_.size() && bytes_[pos_] >= '0' && bytes_[pos_] <= '9') {
            value = value * 10 + (bytes_[pos_++] - '0');
            // Checked after every digit, so the value stays below 10 × 2^32 and the 64-bit
            // accumulator cannot wrap; 4294967296 fails on its last digit.
            if (value > 0xffffffffu) return std::nullopt;
        }
        // No digit at the cursor, such as a letter or end of input, is an error; the cursor has
        // still moved past the skipped white space.
        if (pos_ == start) return std::nullopt;
        return static_cast<std::uint32_t>(value);
    }

    // Plain bitmaps may run their digits together, so each call takes exactly one digit: "0110"
    // yields four bits.
    std::optional<std::uint8_t> bit_digit() {
        skip_space();
        if (pos_ >= bytes_.size() || (bytes_[pos_] != '0' && bytes_[pos_] != '1')) return std::nullopt;
        return static_cast<std::uint8_t>(bytes_[pos_++] - '0');
    }

    // Returns the run up to the next white space; the result is empty only at end of input, which
    // decode_pam reports as a header without ENDHDR.
    std::string_view token() {
        skip_space();
        const std::size_t start = pos_;
        while (pos_ < bytes_.size() && !is_space(bytes_[pos_])) ++pos_;
        return {reinterpret_cast<const char*>(bytes_.data()) + start, pos_ - start};
    }

    // Unlike the other readers, this stops at the newline instead of crossing lines. Leading
    // blanks are spaces and tabs only, trailing white space such as '\r' is trimmed, and the '\n'
    // stays unread for end_binary_header.
    std::string_view rest_of_line() {
        while (pos_ < bytes_.size() && (bytes_[pos_] == ' ' || bytes_[pos_] == '\t')) ++pos_;
        const std::size_t start = pos_;
        while (pos_ < bytes_.size() && bytes_[pos_] != '\n') ++pos_;
        std::size_t end = pos_;
        while (end > start && is_space(bytes_[end - 1])) --end;
        return {reinterpret_cast<const char*>(bytes_.data()) + start, end - start};
    }

    // The single white-space byte between a binary header and its raster.
    bool end_binary_header() {
        // Only one byte is consumed, because the raster's first byte may itself have a white-space
        // value.
        if (pos_ >= bytes_.size() || !is_space(bytes_[pos_])) return false;
        ++pos_;
        return true;
    }

    std::size_t position() const { return pos_; }
    void advance(std::size_t n) { pos_ += n; }
    // Raster length checks divide this value instead of multiplying sizes, so those checks cannot
    // overflow.
    std::size_t remaining() const { return bytes_.size() - pos_; }

private:
    Bytes bytes_;
    std::size_t pos_ = 0;
};

struct Header {
    // depth is samples per pixel, 1 to 4 once checked; maxval is the largest sample value, fixed
    // at 1 for bitmaps.
    std::uint32_t width = 0, height = 0, depth = 0, maxval = 0;
};

// depth must already be in 1..4, since it indexes the tables directly.
PixelFormat format_for(std::uint32_t depth, bool wide) {
    static constexpr PixelFormat u8[] = {PixelFormat::L8, PixelFormat::La8, PixelFormat::Rgb8, PixelFormat::Rgba8};
    static constexpr PixelFormat u16[] = {PixelFormat::L16, PixelFormat::La16, PixelFormat::Rgb16, PixelFormat::Rgba16};
    return wide ? u16[depth - 1] : u8[depth - 1];
}

// Scales a sample from 0..maxval to the full range of its sample size, rounding to nearest.
template <class T>
Result<void> store_sample(T& out, std::uint32_t value, std::uint32_t maxval) {
    // A value above the declared maximum is an error, not a clamp, and nothing is written to out.
    if (value > maxval)
        return Error("PNM: sample " + std::to_string(value) + " exceeds the maximum value " + std::to_string(maxval));
    constexpr std::uint64_t full = sizeof(T) == 1 ? 255 : 65535;
    // Example: maxval 15, value 7, 8-bit gives (7 × 255 + 7) / 15 = 119. A maximum equal to the
    // type's full range is stored unchanged.
    out = static_cast<T>(maxval == full ? value : (std::uint64_t{value} * full + maxval / 2) / maxval);
    return {};
}

// Each sample takes at least one byte, in text or binary; refuse before allocating.
Result<void> check_length(const Cursor& cursor, const Header& header, std::uint64_t bytes_per_sample) {
    // width × height is at most max_image_pixels after check_size and depth is at most 4, so this
    // 64-bit product does not wrap.
    const std::uint64_t samples = std::uint64_t{header.width} * header.height * header.depth;
    if (samples > cursor.remaining() / bytes_per_sample) return Error("PNM: pixel data ends early");
    return {};
}

template <class T>
Result<DecodedImage> read_samples(Cursor& cursor, const Header& header, bool ascii, Bytes bytes) {
    // Binary samples above 255 take two bytes each, and text samples at least one digit each.
    TARNWICK_TRY_VOID(check_length(cursor, header, ascii || header.maxval <= 255 ? 1 : 2));
    TARNWICK_TRY(DecodedImage image,
                 DecodedImage::allocate(format_for(header.depth, sizeof(T) == 2), header.width, header.height));
    auto samples = image.samples<T>();
    if (ascii) {
        for (T& s : samples) {
            const auto value = cursor.number();
            if (!value) return Error("PNM: missing or invalid sample");
            TARNWICK_TRY_VOID(store_sample(s, *value, header.maxval));
        }
        return image;
    }
    // sizeof(T) equals the binary sample width here, because T is 16-bit exactly when maxval
    // exceeds 255.
    if (cursor.remaining() / sizeof(T) < samples.size()) return Error("PNM: pixel data ends early");
    // Binary samples are read in place from the input after the header; any bytes past the raster
    // are ignored.
    const std::uint8_t* p = bytes.data() + cursor.position();
    if constexpr (sizeof(T) == 1) {
        if (header.maxval == 255) {
            std::memcpy(samples.data(), p, samples.size());
            return image;
        }
        // Levels of the file's range, looked up; a value past the maximum is marked.
        std::array<std::uint8_t, 256> levels{};
        // Entries above maxval stay zero. With maxval 100, a byte of 200 maps to 0 but sets
        // beyond.
        for (std::uint32_t v = 0; v <= header.maxval; ++v) TARNWICK_TRY_VOID(store_sample(levels[v], v, header.maxval));
        bool beyond = false;
        for (std::size_t i = 0; i < samples.size(); ++i) {
            samples[i] = levels[p[i]];
            beyond |= p[i] > header.maxval;
        }
        if (beyond) {
            // The largest byte is known to exceed maxval, so store_sample always fails here,
            // writes nothing, and its error names that value.
            return store_sample(samples[0], *std::max_element(p, p + samples.size()), header.maxval).error();
        }
    } else if (header.maxval == 65535) {
        // Binary 16-bit samples are big-endian: bytes 0x12 0x34 give 0x1234.
        for (std::size_t i = 0; i < samples.size(); ++i, p += 2) samples[i] = std::uint16_t(p[0] << 8 | p[1]);
    } else {
        for (std::size_t i = 0; i < samples.size(); ++i, p += 2) {
            TARNWICK_TRY_VOID(store_sample(samples[i], std::uint32_t(p[0] << 8 | p[1]), header.maxval));
        }
    }
    return image;
}

Result<DecodedImage> read_bitmap(Cursor& cursor, const Header& header, bool ascii, Bytes bytes) {
    // Each P4 row is padded to whole bytes, so width 10 needs 2 bytes per row; this check runs
    // before allocating.
    if (!ascii && cursor.remaining() / ((std::size_t{header.width} + 7) / 8) < header.height) {
        return Error("PNM: pixel data ends early");
    }
    // Each text bit takes at least one byte.
    if (ascii) TARNWICK_TRY_VOID(check_length(cursor, header, 1));
    TARNWICK_TRY(DecodedImage image, DecodedImage::allocate(PixelFormat::L8, header.width, header.height));
    auto samples = image.samples<std::uint8_t>();
    // A set bit is black.
    if (ascii) {
        for (auto& s : samples) {
            const auto bit = cursor.bit_digit();
            if (!bit) return Error("PNM: missing or invalid bit");
            s = *bit ? 0 : 255;
        }
        return image;
    }
    const std::size_t stride = (std::size_t{header.width} + 7) / 8;
    if (cursor.remaining() / stride < header.height) return Error("PNM: pixel data ends early");
    const std::uint8_t* p = bytes.data() + cursor.position();
    for (std::uint32_t y = 0; y < header.height; ++y) {
        for (std::uint32_t x = 0; x < header.width; ++x) {
            // Bits run from the most significant end: x = 9 reads bit 6 of the row's second byte.
            const bool set = (p[std::size_t{y} * stride + x / 8] >> (7 - x % 8)) & 1;
            samples[std::size_t{y} * header.width + x] = set ? 0 : 255;
        }
    }
    return image;
}

Result<DecodedImage> decode_pam(Cursor& cursor, Bytes bytes) {
    Header header;
    std::string tuple_type;
    bool has[4] = {};
    for (;;) {
        // Header lines are key/value pairs read as tokens; a later WIDTH, HEIGHT, DEPTH or MAXVAL
        // overwrites an earlier one.
        const std::string_view key = cursor.token();
        if (key.empty()) return Error("PAM: header without ENDHDR");
        if (key == "ENDHDR") break;
        if (key == "TUPLTYPE") {
            // Repeated TUPLTYPE lines are joined with one space, so "RGB" then "ALPHA" gives "RGB
            // ALPHA", which matches no known type.
            if (!tuple_type.empty()) tuple_type += ' ';
            tuple_type += cursor.rest_of_line();
            continue;
        }
        std::uint32_t* field = key == "WIDTH"    ? &header.width
                               : key == "HEIGHT" ? &header.height
                               : key == "DEPTH"  ? &header.depth
                               : key == "MAXVAL" ? &header.maxval
                                                 : nullptr;
        if (!field) return Error("PAM: unknown header line " + std::string(key));
        const auto value = cursor.number();
        if (!value) return Error("PAM: invalid value for " + std::string(key));
        *field = *value;
        // has marks which of the four required fields have appeared, indexed in the order of the
        // Header members.
        has[field == &header.width ? 0 : field == &header.height ? 1 : field == &header.depth ? 2 : 3] = true;
    }
    if (!has[0] || !has[1] || !has[2] || !has[3]) return Error("PAM: header lacks WIDTH, HEIGHT, DEPTH or MAXVAL");
    TARNWICK_TRY_VOID(check_size("PAM", header.width, header.height));
    // ENDHDR ends its line; the raster starts on the next.
    cursor.rest_of_line();
    if (!cursor.end_binary_header()) return Error("PAM: raster missing");
    if (header.maxval == 0 || header.maxval > 65535) return Error("PAM: invalid maximum value");
    struct Known {
        std::string_view name;
        std::uint32_t depth;
    };
    static constexpr Known known[] = {{"BLACKANDWHITE", 1},       {"GRAYSCALE", 1},       {"RGB", 3},
                                      {"BLACKANDWHITE_ALPHA", 2}, {"GRAYSCALE_ALPHA", 2}, {"RGB_ALPHA", 4}};
    // The tuple type is optional, but when present it must match one name exactly and agree with
    // DEPTH. Samples are scaled by maxval, so with BLACKANDWHITE and maxval 1 a sample of 1
    // becomes 255 (white), the opposite of a P1/P4 bitmap, where a set bit is black.
    if (!tuple_type.empty()) {
        const Known* match = nullptr;
        for (const auto& k : known)
            if (tuple_type == k.name) match = &k;
        if (!match) return Error("PAM: unsupported tuple type " + debug_quote(tuple_type));
        if (match->depth != header.depth)
            return Error("PAM: tuple type " + debug_quote(tuple_type) + " needs depth " + std::to_string(match->depth));
    }
    // Depth is checked here even without a tuple type, before it indexes format_for.
    if (header.depth < 1 || header.depth > 4) return Error("PAM: unsupported depth " + std::to_string(header.depth));
    // PAM rasters are always binary.
    if (header.maxval > 255) return read_samples<std::uint16_t>(cursor, header, false, bytes);
    return read_samples<std::uint8_t>(cursor, header, false, bytes);
}

}  // namespace

Result<DecodedImage> decode_pnm(Bytes bytes) {
    // Only P1 to P7 are accepted; the second byte selects the kind.
    if (bytes.size() < 2 || bytes[0] != 'P' || bytes[1] < '1' || bytes[1] > '7') {
        return Error("PNM: missing signature");
    }
    const char kind = static_cast<char>(bytes[1]);
    Cursor cursor(bytes);
    cursor.advance(2);
    if (kind == '7') return decode_pam(cursor, bytes);

    Header header;
    // Both numbers are read before either is checked, in declaration order: width first.
    const auto width = cursor.number(), height = cursor.number();
    if (!width || !height) return Error("PNM: invalid size");
    TARNWICK_TRY_VOID(check_size("PNM", *width, *height));
    header.width = *width;
    header.height = *height;
    const bool bitmap = kind == '1' || kind == '4';
    // P1, P2 and P3 are text; P4, P5 and P6 are binary.
    const bool ascii = kind <= '3';
    if (bitmap) {
        // Bitmaps carry no maximum value in their header.
        header.depth = 1;
        header.maxval = 1;
    } else {
        const auto maxval = cursor.number();
        if (!maxval || *maxval == 0 || *maxval > 65535) return Error("PNM: invalid maximum value");
        header.maxval = *maxval;
        // P2 and P5 are grey; P3 and P6 are three-channel colour.
        header.depth = (kind == '2' || kind == '5') ? 1 : 3;
    }
    // Text rasters need no separator byte, since the sample readers skip white space themselves.
    if (!ascii && !cursor.end_binary_header()) return Error("PNM: raster missing");
    if (bitmap) return read_bitmap(cursor, header, ascii, bytes);
    if (header.maxval > 255) return read_samples<std::uint16_t>(cursor, header, ascii, bytes);
    return read_samples<std::uint8_t>(cursor, header, ascii, bytes);
}

}  // namespace tarnwick::image::codecs
