// PNG through libpng. libpng reports errors by longjmp: every function below that calls it sets
// its own jump point and holds nothing that needs destroying, so a jump skips no destructor.

#include "codecs.hpp"

#include <png.h>

#include <bit>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <string>

namespace tarnwick::image::codecs {
namespace {

struct Source {
    Bytes bytes;
    std::size_t position = 0;
    char error[256] = {};
};

void read_bytes(png_structp png, png_bytep out, std::size_t length) {
    auto* source = static_cast<Source*>(png_get_io_ptr(png));
    if (length > source->bytes.size() - source->position) png_error(png, "file ends early");
    std::memcpy(out, source->bytes.data() + source->position, length);
    source->position += length;
}

[[noreturn]] void on_error(png_structp png, png_const_charp message) {
    auto* source = static_cast<Source*>(png_get_error_ptr(png));
    std::snprintf(source->error, sizeof source->error, "%s", message && *message ? message : "unknown error");
    png_longjmp(png, 1);
}

void on_warning(png_structp, png_const_charp) {}

struct Header {
    png_uint_32 width = 0, height = 0;
};

struct Layout {
    int channels = 0, bit_depth = 0, passes = 1;
    std::size_t row_bytes = 0;
};

bool read_header(png_structp png, png_infop info, Header& header) {
    if (setjmp(png_jmpbuf(png))) return false;
    // Either side may reach the pixel limit; the product is checked by the caller.
    png_set_user_limits(png, png_uint_32(max_image_pixels), png_uint_32(max_image_pixels));
    png_read_info(png, info);
    header.width = png_get_image_width(png, info);
    header.height = png_get_image_height(png, info);
    return true;
}

// Expands to whole bytes per sample: palettes to RGB, low-depth grey to 8 bits (scaled to the
// full range), a transparent colour to an alpha channel; 16-bit samples in host byte order.
bool set_output(png_structp png, png_infop info, Layout& layout) {
    if (setjmp(png_jmpbuf(png))) return false;
    const int colour = png_get_color_type(png, info);
    const int depth = png_get_bit_depth(png, info);
    if (colour == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
    if (colour == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
    if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
    if (depth == 16 && std::endian::native == std::endian::little) png_set_swap(png);
    layout.passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    layout.channels = png_get_channels(png, info);
    layout.bit_depth = png_get_bit_depth(png, info);
    layout.row_bytes = png_get_rowbytes(png, info);
    return true;
}

// Row by row into the image, every pass of an interlaced file over the same rows: no table of
// row pointers, which for a tall thin image would cost more than its pixels.
bool read_pixels(png_structp png, const Layout& layout, png_bytep image, png_uint_32 height) {
    if (setjmp(png_jmpbuf(png))) return false;
    for (int pass = 0; pass < layout.passes; ++pass) {
        for (png_uint_32 y = 0; y < height; ++y) png_read_row(png, image + y * layout.row_bytes, nullptr);
    }
    png_read_end(png, nullptr);
    return true;
}

class Reader {
public:
    explicit Reader(Source& source)
        : png_(png_create_read_struct(PNG_LIBPNG_VER_STRING, &source, on_error, on_warning)),
          info_(png_ ? png_create_info_struct(png_) : nullptr) {
        if (png_) png_set_read_fn(png_, &source, read_bytes);
    }
    ~Reader() { png_destroy_read_struct(&png_, info_ ? &info_ : nullptr, nullptr); }
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    bool ok() const { return png_ && info_; }
    png_structp png() const { return png_; }
    png_infop info() const { return info_; }

private:
    png_structp png_;
    png_infop info_;
};

Error failure(const Source& source) {
    return Error(std::string("cannot decode PNG: ") + (source.error[0] ? source.error : "unknown error"));
}

}  // namespace

Result<DecodedImage> decode_png(Bytes bytes) {
    Source source{bytes};
    Reader reader(source);
    if (!reader.ok()) return Error("cannot decode PNG: out of memory");
    Header header;
    if (!read_header(reader.png(), reader.info(), header)) return failure(source);
    TARNWICK_TRY_VOID(check_size("PNG", header.width, header.height));
    Layout layout;
    if (!set_output(reader.png(), reader.info(), layout)) return failure(source);
    if (layout.channels < 1 || layout.channels > 4 || (layout.bit_depth != 8 && layout.bit_depth != 16)) {
        return Error("cannot decode PNG: unsupported layout");
    }
    const bool wide = layout.bit_depth == 16;
    static constexpr PixelFormat u8[] = {PixelFormat::L8, PixelFormat::La8, PixelFormat::Rgb8, PixelFormat::Rgba8};
    static constexpr PixelFormat u16[] = {PixelFormat::L16, PixelFormat::La16, PixelFormat::Rgb16, PixelFormat::Rgba16};
    TARNWICK_TRY(DecodedImage image,
                 DecodedImage::allocate((wide ? u16 : u8)[layout.channels - 1], header.width, header.height));
    const std::size_t row_bytes = image.row_length() * (wide ? 2 : 1);
    if (layout.row_bytes != row_bytes) return Error("cannot decode PNG: unexpected row size");
    auto* base = wide ? reinterpret_cast<png_bytep>(image.samples<std::uint16_t>().data())
                      : image.samples<std::uint8_t>().data();
    if (!read_pixels(reader.png(), layout, base, header.height)) return failure(source);
    return image;
}

}  // namespace tarnwick::image::codecs
