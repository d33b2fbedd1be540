// TGA: colour-mapped (8-bit indices), true-colour (15, 16, 24 and 32 bits) and grey (8 bits, or
// 16 with alpha) pixels, uncompressed or run-length coded, in any of the four orientations. As
// Pillow reads them, 15 and 16-bit pixels ignore their attribute bit and scale 5-bit channels
// rounding down, and 32-bit pixels carry alpha.

#include "byte_reader.hpp"
#include "codecs.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

namespace tarnwick::image::codecs {
namespace {

// Every TGA error gets the same prefix.
Error failure(const std::string& reason) { return Error("cannot decode TGA: " + reason); }

// The output of one stored row: from the file's pixel bytes to the image's samples.
class RowConverter {
public:
    // The palette is taken by value, so the converter holds its own 256 entries. kind_ drops the
    // run-length bit 8, so types 9 to 11 convert like 1 to 3.
    RowConverter(unsigned image_type, unsigned depth, std::array<std::array<std::uint8_t, 4>, 256> palette,
                 unsigned channels)
        : kind_(image_type & ~8u), depth_(depth), channels_(channels), palette_(palette) {}

    // src holds width stored pixels of (depth + 7) / 8 bytes, and dst receives width * channels
    // samples. The branch is chosen by kind, then by depth.
    void convert(const std::uint8_t* src, std::uint32_t width, std::uint8_t* dst) const {
        // Each byte indexes the palette, and the first channels bytes of its RGBA entry are
        // copied, so an Rgb8 image leaves out the entry's alpha.
        if (kind_ == 1) {
            for (std::uint32_t x = 0; x < width; ++x, dst += channels_)
                std::memcpy(dst, palette_[src[x]].data(), channels_);
        } else if (kind_ == 3) {
            // Grey pixels are already in output order, grey then alpha for La8, so the stored row
            // is copied whole.
            std::memcpy(dst, src, std::size_t{width} * channels_);
        } else if (depth_ == 24) {
            for (std::uint32_t x = 0; x < width; ++x, src += 3, dst += 3) {
                // True-colour pixels are stored blue, green, red; swapping the first and third
                // bytes gives RGB.
                dst[0] = src[2];
                dst[1] = src[1];
                dst[2] = src[0];
            }
        } else if (depth_ == 32) {
            for (std::uint32_t x = 0; x < width; ++x, src += 4, dst += 4) {
                dst[0] = src[2];
                dst[1] = src[1];
                dst[2] = src[0];
                dst[3] = src[3];
            }
        } else {
            // The remaining true-colour depths are 15 and 16: each two stored bytes become three
            // samples.
            for (std::uint32_t x = 0; x < width; ++x, src += 2, dst += 3) five_bit(src, dst);
        }
    }

    // A 15 or 16-bit pixel, the attribute bit ignored.
    static void five_bit(const std::uint8_t* src, std::uint8_t* dst) {
        // A little-endian value: bits 10 to 14 are red, 5 to 9 green, 0 to 4 blue. Bit 15 is never
        // read.
        const unsigned v = unsigned{src[0]} | unsigned{src[1]} << 8;
        // Integer division rounds down: 31 gives 255, and 16 gives 16 * 255 / 31 = 131.
        dst[0] = static_cast<std::uint8_t>(((v >> 10) & 31) * 255 / 31);
        dst[1] = static_cast<std::uint8_t>(((v >> 5) & 31) * 255 / 31);
        dst[2] = static_cast<std::uint8_t>((v & 31) * 255 / 31);
    }

private:
    unsigned kind_, depth_, channels_;
    std::array<std::array<std::uint8_t, 4>, 256> palette_;
};

// Expands run-length packets into stored rows; a packet may run on into the next row.
class RunReader {
public:
    RunReader(Bytes data, std::size_t pixel_size) : data_(data), size_(pixel_size) {}

    // Fills one stored row of width pixels. The packet state stays between calls, so a packet left
    // unfinished at the end of a row continues into the next. Returns false when the data ends
    // before the row is full.
    bool fill(std::uint8_t* row, std::uint32_t width) {
        for (std::uint32_t x = 0; x < width;) {
            if (left_ == 0) {
                if (at_ >= data_.size()) return false;
                const std::uint8_t header = data_[at_++];
                // The low seven bits give the count minus one: header 0x85 repeats one pixel 6
                // times, and header 0x02 is followed by 3 literal pixels.
                left_ = (header & 127u) + 1;
                repeat_ = (header & 128u) != 0;
                if (repeat_) {
                    // A repeat packet stores its single pixel right after the header. It is kept
                    // in pixel_ so the packet can span rows.
                    if (data_.size() - at_ < size_) return false;
                    std::memcpy(pixel_, data_.data() + at_, size_);
                    at_ += size_;
                }
            }
            const std::uint32_t n = std::min(left_, width - x);
            std::uint8_t* dst = row + std::size_t{x} * size_;
            if (repeat_) {
                for (std::uint32_t i = 0; i < n; ++i, dst += size_) std::memcpy(dst, pixel_, size_);
            } else {
                // Dividing, instead of multiplying n by size_, keeps this length check from
                // overflowing.
                if ((data_.size() - at_) / size_ < n) return false;
                std::memcpy(dst, data_.data() + at_, std::size_t{n} * size_);
                at_ += std::size_t{n} * size_;
            }
            x += n;
            left_ -= n;
        }
        return true;
    }

private:
    Bytes data_;
    std::size_t size_;
    std::size_t at_ = 0;
    // Pixels the current packet still owes; zero means the next byte is a packet header.
    std::uint32_t left_ = 0;
    bool repeat_ = false;
    std::uint8_t pixel_[4] = {};
};

// Reverses pixel order in place, swapping whole pixels of channels bytes from both ends toward the
// middle.
void mirror_row(std::uint8_t* row, std::uint32_t width, unsigned channels) {
    for (std::uint32_t a = 0, b = width - 1; a < b; ++a, --b) {
        std::swap_ranges(row + std::size_t{a} * channels, row + std::size_t{a + 1} * channels,
                         row + std::size_t{b} * channels);
    }
}

}  // namespace

Result<DecodedImage> decode_tga(Bytes bytes) {
    // The fixed header is 18 bytes, so the unchecked reads below stay inside it.
    if (bytes.size() < 18) return failure("truncated header");
    ByteReader reader(bytes);
    const unsigned id_length = *reader.u8(), map_type = *reader.u8(), image_type = *reader.u8();
    const unsigned map_first = *reader.u16le(), map_length = *reader.u16le(), map_bits = *reader.u8();
    reader.take(4);  // the origin
    const std::uint32_t width = *reader.u16le(), height = *reader.u16le();
    const unsigned depth = *reader.u8(), descriptor = *reader.u8();
    TARNWICK_TRY_VOID(check_size("TGA", width, height));

    // 1, 2 and 3 are colour-mapped, true-colour and grey; 8 more marks run-length coding.
    const unsigned kind = image_type & ~8u;
    if (map_type > 1 || kind < 1 || kind > 3) {
        return failure("unsupported image type " + std::to_string(image_type));
    }
    if (kind == 1 && map_type != 1) return failure("colour map missing");
    const bool depth_ok = kind == 1   ? depth == 8
                          : kind == 2 ? depth == 15 || depth == 16 || depth == 24 || depth == 32
                                      : depth == 8 || depth == 16;
    if (!depth_ok)
        return failure("unsupported depth " + std::to_string(depth) + " for image type " + std::to_string(image_type));
    // Map entries are converted by the true-colour rules, so only those sizes are accepted.
    if (kind == 1 && map_bits != 15 && map_bits != 16 && map_bits != 24 && map_bits != 32) {
        return failure("unsupported colour map entry size " + std::to_string(map_bits));
    }

    if (!reader.take(id_length)) return failure("truncated header");
    // Bytes per map entry: 15 or 16 bits give 2, 24 gives 3, and 32 gives 4.
    const std::size_t entry_size = (map_bits + 7) / 8;
    // The whole map is consumed even when entries fall past index 255, so the pixel data starts
    // right after it.
    const auto map = map_type == 1 ? reader.take(std::size_t{map_length} * entry_size) : std::optional<Bytes>(Bytes{});
    if (!map) return failure("colour map ends early");

    PixelFormat format = PixelFormat::Rgb8;
    if (kind == 3) {
        format = depth == 8 ? PixelFormat::L8 : PixelFormat::La8;
    } else if (kind == 1 ? map_bits == 32 : depth == 32) {
        format = PixelFormat::Rgba8;
    }
    const unsigned channels = channel_count(format);
    // Indices outside the map are black.
    std::array<std::array<std::uint8_t, 4>, 256> palette{};
    if (kind == 1) {
        // map_first places map entry 0 at that index. Entries that would land past 255 are
        // dropped, since an 8-bit index cannot reach them.
        for (unsigned i = 0; i < map_length && map_first + i < 256; ++i) {
            const std::uint8_t* e = map->data() + i * entry_size;
            auto& out = palette[map_first + i];
            if (entry_size == 2) {
                RowConverter::five_bit(e, out.data());
            } else {
                // Map entries are blue, green, red and an optional alpha; an entry without alpha
                // is opaque.
                out = {e[2], e[1], e[0], entry_size == 4 ? e[3] : std::uint8_t{255}};
            }
        }
    }

    const std::size_t pixel_size = (depth + 7) / 8;
    const Bytes data = bytes.subspan(reader.position());
    // The data must be able to hold the picture before anything is allocated. Flat 64 x 64 at 24
    // bits needs 12288 bytes; 100 coded bytes cover at most 12800 pixels.
    const bool run_lengths = (image_type & 8) != 0;
    // A packet of two bytes at least repeats one pixel at most 128 times.
    if (run_lengths ? std::uint64_t{width} * height > std::uint64_t{data.size()} * 128
                    : data.size() / pixel_size / width < height) {
        return failure("pixel data ends early");
    }
    TARNWICK_TRY(DecodedImage image, DecodedImage::allocate(format, width, height));
    auto out = image.samples<std::uint8_t>();
    const RowConverter converter(image_type, depth, palette, channels);
    // Bit 0x20 of the descriptor stores rows top first, and bit 0x10 stores pixels right to left.
    // Without them rows go bottom-up, left to right.
    const bool top_down = (descriptor & 0x20) != 0, right_to_left = (descriptor & 0x10) != 0;
    const std::size_t row_size = std::size_t{width} * channels;
    // The scratch row is needed only for coded data; flat rows are read where they lie.
    std::vector<std::uint8_t> row(run_lengths ? std::size_t{width} * pixel_size : 0);
    RunReader runs(data, pixel_size);
    for (std::uint32_t y = 0; y < height; ++y) {
        // Coded data is shorter than the picture, so a row's place in it is only taken when flat.
        const std::uint8_t* src = row.data();
        if (run_lengths) {
            if (!runs.fill(row.data(), width)) return failure("pixel data ends early");
        } else {
            src = data.data() + std::size_t{y} * width * pixel_size;
        }
        // A bottom-up file puts stored row 0 at the last output row: with height 4, y = 0 lands in
        // row 3.
        std::uint8_t* dst = out.data() + (top_down ? y : height - 1 - y) * row_size;
        converter.convert(src, width, dst);
        // Mirroring comes after conversion, so it swaps output pixels of channels bytes.
        if (right_to_left) mirror_row(dst, width, channels);
    }
    return image;
}

}  // namespace tarnwick::image::codecs
