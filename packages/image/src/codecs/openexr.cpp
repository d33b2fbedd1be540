#include "byte_reader.hpp"
#include "codecs.hpp"

#include <ImathBox.h>
#include <ImfArray.h>
#include <ImfIO.h>
#include <ImfRgbaFile.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarnwick::image::codecs {
namespace {

class MemoryStream final : public Imf::IStream {
public:
    explicit MemoryStream(Bytes bytes) : Imf::IStream("memory"), bytes_(bytes) {}

    bool read(char c[], int n) override {
        if (n < 0 || position_ > bytes_.size() || std::size_t(n) > bytes_.size() - position_) {
            throw std::runtime_error("unexpected end of file");
        }
        std::memcpy(c, bytes_.data() + position_, std::size_t(n));
        position_ += std::size_t(n);
        return position_ < bytes_.size();
    }
    std::uint64_t tellg() override { return position_; }
    void seekg(std::uint64_t position) override { position_ = position; }

private:
    Bytes bytes_;
    std::uint64_t position_ = 0;
};

// Scan lines per stored chunk by compression method; the largest for an unknown or missing one, so
// the chunk count below is never overestimated.
std::uint32_t lines_per_chunk(std::optional<std::uint8_t> compression) {
    static constexpr std::uint32_t lines[] = {1, 1, 1, 16, 32, 16, 32, 32, 32, 256};
    return compression && *compression < std::size(lines) ? lines[*compression] : 256;
}

// Bytes of one pixel over every channel of a channel list, or nothing when it cannot be read or
// does not end where its attribute does.
std::optional<std::uint64_t> pixel_bytes(Bytes list) {
    ByteReader r(list);
    std::uint64_t total = 0;
    for (;;) {
        const auto first = r.u8();
        if (!first) return std::nullopt;
        if (*first == 0) return r.remaining() == 0 ? std::optional(total) : std::nullopt;
        std::optional<std::uint8_t> c;  // the rest of the name, up to its zero
        do c = r.u8();
        while (c && *c != 0);
        const auto type = r.u32le();
        if (!r.take(4 + 8) || *type > 2) return std::nullopt;  // linear flag, reserved, sampling
        total += *type == 1 ? 2u : 4u;                         // half, or 32-bit unsigned or float
    }
}

// The library reads an attribute of a type it knows by that type, not by the size the file gives:
// a size that disagrees would have it take the rest of the attribute for the next one's name,
// type and size, and allocate whatever that size says.
bool size_fits_type(std::string_view type, Bytes value) {
    static constexpr std::pair<std::string_view, std::size_t> fixed[] = {
        {"box2i", 16},
        {"box2f", 16},
        {"chromaticities", 32},
        {"compression", 1},
        {"deepImageState", 1},
        {"double", 8},
        {"envmap", 1},
        {"float", 4},
        {"int", 4},
        {"keycode", 28},
        {"lineOrder", 1},
        {"m33f", 36},
        {"m33d", 72},
        {"m44f", 64},
        {"m44d", 128},
        {"rational", 8},
        {"tiledesc", 9},
        {"timecode", 8},
        {"v2i", 8},
        {"v2f", 8},
        {"v2d", 16},
        {"v3i", 12},
        {"v3f", 12},
        {"v3d", 24},
    };
    for (const auto& [name, size] : fixed) {
        if (type == name) return value.size() == size;
    }
    if (type == "chlist") return pixel_bytes(value).has_value();
    if (type == "preview") {  // width, height, then 4 bytes a pixel
        ByteReader r(value);
        const auto width = r.u32le(), height = r.u32le();
        return height && std::uint64_t{*width} * *height * 4 == r.remaining();
    }
    return true;  // read as the size says
}

// The library sizes its chunk offset tables and its line or tile buffers from the header before
// any pixel is read, so sizes are checked here first: a few bytes must not make it allocate
// gigabytes. The table of chunk offsets must be in the file too, or the image would be
// allocated for data that is not.
Result<void> check_header(Bytes bytes) {
    ByteReader r(bytes);
    if (r.u32le() != 20000630u) return Error("OpenEXR: missing signature");
    const auto version = r.u32le();
    if (!version) return Error("OpenEXR: truncated header");
    if (*version & 0x1000) return Error("OpenEXR: multi-part files are not supported");
    std::optional<std::array<std::int32_t, 4>> window;
    std::optional<std::array<std::uint32_t, 2>> tile;
    std::optional<std::uint8_t> compression;
    std::optional<std::uint64_t> bytes_per_pixel;
    for (;;) {
        std::string name, type;
        for (std::string* text : {&name, &type}) {
            for (;;) {
                const auto c = r.u8();
                if (!c) return Error("OpenEXR: truncated header");
                if (*c == 0) break;
                if (text->size() > 255) return Error("OpenEXR: invalid header");
                *text += char(*c);
            }
            if (name.empty()) break;  // end of the header
        }
        if (name.empty()) break;
        const auto size = r.u32le();
        if (!size) return Error("OpenEXR: truncated header");
        const auto value = r.take(*size);
        if (!value) return Error("OpenEXR: truncated header");
        if (!size_fits_type(type, *value)) return Error("OpenEXR: attribute " + name + " of the wrong size");
        ByteReader v(*value);
        if (name == "dataWindow" && type == "box2i") {
            window = std::array<std::int32_t, 4>{};
            for (auto& e : *window) e = std::int32_t(*v.u32le());
        } else if (name == "tiles" && type == "tiledesc") {
            tile = std::array<std::uint32_t, 2>{*v.u32le(), *v.u32le()};
        } else if (name == "compression" && type == "compression") {
            compression = *v.u8();
        } else if (name == "channels" && type == "chlist") {
            bytes_per_pixel = pixel_bytes(*value);
        }
    }
    if (!window) return Error("OpenEXR: data window missing");
    const std::int64_t width = std::int64_t((*window)[2]) - (*window)[0] + 1;
    const std::int64_t height = std::int64_t((*window)[3]) - (*window)[1] + 1;
    if (width <= 0 || height <= 0) return Error("OpenEXR: invalid data window");
    if (std::uint64_t(width) * std::uint64_t(height) * 3 * sizeof(float) > max_image_bytes) {
        return Error("OpenEXR: image of " + std::to_string(width) + "x" + std::to_string(height) +
                     " pixels exceeds the memory limit of " + std::to_string(max_image_bytes >> 20) + " MiB");
    }
    TARNWICK_TRY_VOID(check_size("OpenEXR", std::uint64_t(width), std::uint64_t(height)));
    if (!tile && height > (1 << 20)) return Error("OpenEXR: too many scan lines");
    const std::uint32_t lines = lines_per_chunk(compression);
    std::uint64_t chunks = (std::uint64_t(height) + lines - 1) / lines;
    // The library sizes its buffers for one whole chunk of every channel, however few lines the
    // image has.
    const std::uint64_t chunk_pixels = tile ? std::uint64_t{(*tile)[0]} * (*tile)[1] : std::uint64_t(width) * lines;
    if (!bytes_per_pixel) return Error("OpenEXR: channel list missing");
    if (chunk_pixels > max_image_pixels || chunk_pixels * *bytes_per_pixel > max_image_bytes) {
        return Error("OpenEXR: a chunk of " + std::to_string(chunk_pixels) + " pixels exceeds the image limits");
    }
    if (tile) {
        if ((*tile)[0] == 0 || (*tile)[1] == 0) return Error("OpenEXR: invalid tile size");
        chunks = ((std::uint64_t(width) + (*tile)[0] - 1) / (*tile)[0]) *
                 ((std::uint64_t(height) + (*tile)[1] - 1) / (*tile)[1]);
        if (chunks > (1u << 20)) return Error("OpenEXR: too many tiles");
    }
    if (r.remaining() / 8 < chunks) return Error("OpenEXR: chunk offsets end early");
    return {};
}

}  // namespace

Result<DecodedImage> decode_openexr(Bytes bytes) {
    TARNWICK_TRY_VOID(check_header(bytes));
    try {
        MemoryStream stream(bytes);
        Imf::RgbaInputFile file(stream, 1);
        const Imath::Box2i window = file.dataWindow();
        const std::int64_t width = std::int64_t(window.max.x) - window.min.x + 1;
        const std::int64_t height = std::int64_t(window.max.y) - window.min.y + 1;
        if (width <= 0 || height <= 0 || width > 0xffffffff || height > 0xffffffff) {
            return Error("OpenEXR: invalid data window");
        }
        const bool alpha = (file.channels() & Imf::WRITE_A) != 0;
        const PixelFormat format = alpha ? PixelFormat::Rgba32F : PixelFormat::Rgb32F;
        const unsigned channels = channel_count(format);
        // Read in bands so the half-float copy stays small. The image is allocated once the first
        // band has decoded: a header without the data behind it costs no image.
        const std::int64_t band = std::min<std::int64_t>(16, height);
        std::vector<Imf::Rgba> pixels(std::size_t(width) * std::size_t(band));
        std::optional<DecodedImage> image;
        for (std::int64_t y0 = 0; y0 < height; y0 += band) {
            const std::int64_t rows = std::min(band, height - y0);
            // The frame buffer is addressed with absolute coordinates, so its base may lie far
            // outside the buffer: it is worked out as an address, where pointer arithmetic would
            // be undefined.
            const std::int64_t offset = window.min.x + (window.min.y + y0) * width;
            auto* base = reinterpret_cast<Imf::Rgba*>(reinterpret_cast<std::uintptr_t>(pixels.data()) -
                                                      std::uintptr_t(offset) * sizeof(Imf::Rgba));
            file.setFrameBuffer(base, 1, std::size_t(width));
            file.readPixels(int(window.min.y + y0), int(window.min.y + y0 + rows - 1));
            if (!image) {
                TARNWICK_TRY(DecodedImage allocated,
                             DecodedImage::allocate(format, std::uint32_t(width), std::uint32_t(height)));
                image.emplace(std::move(allocated));
            }
            const auto out = image->samples<float>();
            for (std::int64_t i = 0; i < rows * width; ++i) {
                float* px = out.data() + (std::size_t(y0 * width) + std::size_t(i)) * channels;
                px[0] = pixels[std::size_t(i)].r;
                px[1] = pixels[std::size_t(i)].g;
                px[2] = pixels[std::size_t(i)].b;
                if (alpha) px[3] = pixels[std::size_t(i)].a;
            }
        }
        return std::move(*image);
    } catch (const std::exception& e) {
        return Error(std::string("OpenEXR: ") + e.what());
    }
}

}  // namespace tarnwick::image::codecs
