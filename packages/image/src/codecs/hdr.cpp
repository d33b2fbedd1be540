// Radiance HDR: a text header, a resolution line, then one scan line after another, each either
// flat (red, green, blue and a shared exponent, four bytes a pixel) or run-length coded one
// channel at a time. Every read is checked against the end of the data and every count against
// the room left in its scan line, so each byte read moves the decoder forward.

#include "byte_reader.hpp"
#include "codecs.hpp"

#include <array>
#include <cmath>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::image::codecs {
namespace {

using namespace std::string_view_literals;

Error corrupt(std::string_view reason) { return Error("cannot decode Radiance HDR: " + std::string(reason)); }

// The text up to the next line feed, which is consumed; nothing when the data ends first.
std::optional<std::string_view> next_line(ByteReader& reader, Bytes bytes) {
    if (!reader.has(1)) return std::nullopt;  // an empty span may have no data pointer to search
    const std::size_t start = reader.position();
    const auto* begin = bytes.data() + start;
    const auto* end = static_cast<const std::uint8_t*>(std::memchr(begin, '\n', reader.remaining()));
    if (!end) return std::nullopt;
    reader.take(std::size_t(end - begin) + 1);
    return std::string_view(reinterpret_cast<const char*>(begin), std::size_t(end - begin));
}

// Reads a run of spaces, then a decimal number of at most 18 digits, from the front of `text`.
std::optional<std::uint64_t> number(std::string_view& text) {
    while (text.starts_with(' ')) text.remove_prefix(1);
    std::size_t digits = 0;
    std::uint64_t value = 0;
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') {
        if (digits == 18) return std::nullopt;
        value = value * 10 + std::uint64_t(text[digits] - '0');
        ++digits;
    }
    if (digits == 0) return std::nullopt;
    text.remove_prefix(digits);
    return value;
}

struct Size {
    std::uint64_t width = 0, height = 0;
};

Result<Size> read_header(ByteReader& reader, Bytes bytes) {
    const auto signature = next_line(reader, bytes);
    if (!signature || (*signature != "#?RADIANCE"sv && *signature != "#?RGBE"sv)) return corrupt("not a Radiance file");
    bool rgbe = false;
    for (;;) {
        const auto line = next_line(reader, bytes);
        if (!line) return corrupt("header ends early");
        if (line->empty()) break;
        if (*line == "FORMAT=32-bit_rle_rgbe"sv) rgbe = true;
    }
    if (!rgbe) return corrupt("unsupported format");
    auto line = next_line(reader, bytes);
    if (!line) return corrupt("resolution missing");
    // Only the usual orientation, rows from the top and pixels from the left.
    if (!line->starts_with("-Y "sv)) return corrupt("unsupported orientation");
    line->remove_prefix(2);
    const auto height = number(*line);
    while (line->starts_with(' ')) line->remove_prefix(1);
    if (!height || !line->starts_with("+X "sv)) return corrupt("unsupported orientation");
    line->remove_prefix(2);
    const auto width = number(*line);
    while (line->starts_with(' ')) line->remove_prefix(1);
    if (!width || !line->empty()) return corrupt("invalid resolution");
    return Size{*width, *height};
}

// One channel of a run-length coded scan line into every fourth byte of `line`: a count above
// 128 repeats the next byte count - 128 times, any other count is followed by that many bytes.
Result<void> read_channel(ByteReader& reader, std::uint8_t* line, std::size_t width) {
    for (std::size_t x = 0; x < width;) {
        const auto count = reader.u8();
        if (!count) return corrupt("pixel data ends early");
        const std::size_t n = *count > 128 ? *count - 128u : *count;
        if (n == 0 || n > width - x) return corrupt("invalid run length");
        if (*count > 128) {
            const auto value = reader.u8();
            if (!value) return corrupt("pixel data ends early");
            for (const std::size_t end = x + n; x < end; ++x) line[x * 4] = *value;
        } else {
            const auto literal = reader.take(n);
            if (!literal) return corrupt("pixel data ends early");
            for (const std::uint8_t v : *literal) line[x++ * 4] = v;
        }
    }
    return {};
}

}  // namespace

Result<DecodedImage> decode_hdr(Bytes bytes) {
    ByteReader reader(bytes);
    TARNWICK_TRY(const Size size, read_header(reader, bytes));
    TARNWICK_TRY_VOID(check_size("Radiance HDR", size.width, size.height));
    // A coded scan line takes at least 8 bytes for every 127 pixels, a flat one 4 a pixel: refuse
    // before allocating what the data cannot fill.
    if (size.width * size.height > std::uint64_t{reader.remaining()} * 16) return corrupt("pixel data ends early");
    const auto width = static_cast<std::uint32_t>(size.width), height = static_cast<std::uint32_t>(size.height);
    TARNWICK_TRY(DecodedImage image, DecodedImage::allocate(PixelFormat::Rgb32F, width, height));
    std::vector<std::uint8_t> line;
    try {
        line.resize(std::size_t{width} * 4);
    } catch (const std::bad_alloc&) {
        return corrupt("out of memory for a scan line");
    }
    static const std::array<float, 256> scale = [] {
        std::array<float, 256> table{};
        for (int e = 1; e < 256; ++e) table[std::size_t(e)] = std::ldexp(1.0f, e - 136);
        return table;
    }();
    // The coding exists only for these widths; a coded line starts with 2, 2 and its width.
    const bool codable = width >= 8 && width < 0x8000;
    float* out = image.samples<float>().data();
    for (std::uint32_t y = 0; y < height; ++y) {
        const auto start = reader.take(4);
        if (!start) return corrupt("pixel data ends early");
        const auto& s = *start;
        if (codable && s[0] == 2 && s[1] == 2 && (s[2] & 0x80) == 0) {
            if ((std::uint32_t{s[2]} << 8 | s[3]) != width) return corrupt("scan line length does not match the width");
            for (std::size_t channel = 0; channel < 4; ++channel) {
                TARNWICK_TRY_VOID(read_channel(reader, line.data() + channel, width));
            }
        } else {
            std::memcpy(line.data(), s.data(), 4);
            const auto rest = reader.take(std::size_t{width - 1} * 4);
            if (!rest) return corrupt("pixel data ends early");
            std::memcpy(line.data() + 4, rest->data(), rest->size());
        }
        for (std::size_t x = 0; x < width; ++x, out += 3) {
            const std::uint8_t* p = line.data() + x * 4;
            const float f = scale[p[3]];
            out[0] = float(p[0]) * f;
            out[1] = float(p[1]) * f;
            out[2] = float(p[2]) * f;
        }
    }
    return image;
}

}  // namespace tarnwick::image::codecs
