/*
 * Decodes TIFF from memory with libtiff, which reads the bytes through a MemoryFile handle and its
 * callbacks and reports its first error into that same object. decode_tiff opens the file with a
 * cap on each allocation, checks the image size and the strip or tile layout, then picks a path.
 * Contiguous grey or RGB, at 8 or 16-bit unsigned or 32-bit float, is copied block by block in its
 * own sample type by read_native and place. Every other layout is converted to 8-bit RGBA by
 * read_rgba. block_layout runs before either path, so its limits apply to both.
 */
#include "codecs.hpp"

#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace tarnwick::image::codecs {
namespace {

// The handle libtiff passes to every callback: the input, the read position, and the first error
// text libtiff reported.
struct MemoryFile {
    Bytes bytes;
    toff_t position = 0;
    std::string error;
};

tmsize_t read_proc(thandle_t handle, void* buffer, tmsize_t size) {
    auto* file = static_cast<MemoryFile*>(handle);
    // A position past the end, which a seek may leave, reads as end of file and returns 0 bytes.
    if (size < 0 || file->position >= file->bytes.size()) return 0;
    const auto n = std::min<toff_t>(toff_t(size), file->bytes.size() - file->position);
    std::memcpy(buffer, file->bytes.data() + file->position, n);
    file->position += n;
    return tmsize_t(n);
}
// The file is opened for reading only, so every write reports 0 bytes.
tmsize_t write_proc(thandle_t, void*, tmsize_t) { return 0; }
toff_t seek_proc(thandle_t handle, toff_t offset, int whence) {
    auto* file = static_cast<MemoryFile*>(handle);
    // whence picks the base: the current position, the end, or the start for SEEK_SET. The
    // position is not clamped; later reads past the end return nothing.
    toff_t base = whence == SEEK_CUR ? file->position : whence == SEEK_END ? file->bytes.size() : 0;
    file->position = base + offset;
    return file->position;
}
int close_proc(thandle_t) { return 0; }
toff_t size_proc(thandle_t handle) { return static_cast<MemoryFile*>(handle)->bytes.size(); }
// Returning 0 reports that no mapping exists, so libtiff reads through read_proc.
int map_proc(thandle_t, void**, toff_t*) { return 0; }
void unmap_proc(thandle_t, void*, toff_t) {}

int on_error(TIFF*, void* user, const char* module, const char* format, va_list args) {
    auto* file = static_cast<MemoryFile*>(user);
    // Only the first error is kept. vsnprintf cuts the message to 511 characters.
    if (file->error.empty()) {
        char text[512];
        std::vsnprintf(text, sizeof text, format, args);
        file->error = (module ? std::string(module) + ": " : std::string()) + text;
    }
    return 1;
}
// Warnings are dropped, so a file that only warns still decodes.
int on_warning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

struct TiffCloser {
    void operator()(TIFF* tif) const { TIFFClose(tif); }
};

// Adds libtiff's first error, when there is one, after the step that failed.
Error failure(const MemoryFile& file, const char* what) {
    return Error(std::string("TIFF: ") + what + (file.error.empty() ? "" : ": " + file.error));
}

// Copies a decoded strip or tile of native samples into the image, inverting white-is-zero grey.
template <class T>
void place(DecodedImage& image, const std::uint8_t* block, std::uint32_t x0, std::uint32_t y0, std::uint32_t bw,
           std::uint32_t bh, unsigned file_channels, bool invert, bool grey_float) {
    // The block is read as bw by bh pixels of file_channels samples. The output is rows of
    // image.width() pixels with channels samples each.
    auto out = image.samples<T>();
    const unsigned channels = image.channels();
    // Tiles at the right or bottom edge may reach past the image; those pixels are skipped.
    for (std::uint32_t y = 0; y < bh && y0 + y < image.height(); ++y) {
        for (std::uint32_t x = 0; x < bw && x0 + x < image.width(); ++x) {
            T in[4];
            std::memcpy(in, block + (std::size_t{y} * bw + x) * file_channels * sizeof(T),
                        sizeof(T) * std::min(file_channels, 4u));
            T* px = out.data() + ((std::size_t{y0} + y) * image.width() + x0 + x) * channels;
            // Grey float is stored in the RGB float formats: the grey value fills red, green and
            // blue. Alpha comes from the second sample, or is 1 without one.
            if (grey_float) {
                px[0] = px[1] = px[2] = in[0];
                if (channels == 4) px[3] = file_channels > 1 ? in[1] : T(1);
                continue;
            }
            for (unsigned c = 0; c < channels; ++c) px[c] = in[c];
            if constexpr (!std::is_same_v<T, float>) {
                // Only channel 0, the grey, is flipped against the type's maximum: 8-bit 0 becomes
                // 255 and 16-bit 100 becomes 65435. Alpha is kept.
                if (invert) px[0] = static_cast<T>(std::numeric_limits<T>::max() - px[0]);
            }
        }
    }
}

struct Blocks {
    bool tiled = false;
    std::uint32_t width = 0, height = 0;  // a strip is as wide as the image
    std::size_t bytes = 0;
};

// The size of one strip or tile comes from the file apart from the image's: a few bytes may
// declare a tile of gigabytes over a 16 x 16 image. Each block must fit the image limits.
Result<Blocks> block_layout(TIFF* tif, std::uint32_t width, std::uint32_t height) {
    // A strip spans the whole image width, so the width starts as the image's.
    Blocks blocks{TIFFIsTiled(tif) != 0, width, 0, 0};
    if (blocks.tiled) {
        TIFFGetField(tif, TIFFTAG_TILEWIDTH, &blocks.width);
        TIFFGetField(tif, TIFFTAG_TILELENGTH, &blocks.height);
    } else {
        // The defaulted rows per strip can exceed the image, so it is clamped to the height.
        TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &blocks.height);
        blocks.height = std::min(blocks.height, height);
    }
    if (blocks.width == 0 || blocks.height == 0) return Error("TIFF: invalid strip or tile size");
    // libtiff's own decoded size of one block, later used as the buffer size for every block.
    const tmsize_t bytes = blocks.tiled ? TIFFTileSize(tif) : TIFFStripSize(tif);
    if (std::uint64_t{blocks.width} * blocks.height > max_image_pixels || bytes <= 0 ||
        std::uint64_t(bytes) > max_image_bytes) {
        return Error(std::string("TIFF: ") + (blocks.tiled ? "tile" : "strip") + " of " + std::to_string(blocks.width) +
                     "x" + std::to_string(blocks.height) + " pixels exceeds the image limits");
    }
    blocks.bytes = static_cast<std::size_t>(bytes);
    return blocks;
}

Result<DecodedImage> read_native(TIFF* tif, MemoryFile& file, const Blocks& blocks, PixelFormat format,
                                 unsigned file_channels, bool invert, bool grey_float) {
    std::uint32_t width = 0, height = 0;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
    TARNWICK_TRY(DecodedImage image, DecodedImage::allocate(format, width, height));
    std::vector<std::uint8_t> block;
    try {
        block.resize(blocks.bytes);
    } catch (const std::bad_alloc&) {
        return Error("TIFF: out of memory for a strip or tile");
    }
    const std::size_t sample_size = sample_type(format) == SampleType::U8    ? 1
                                    : sample_type(format) == SampleType::U16 ? 2
                                                                             : 4;
    const std::uint32_t bw = blocks.width, bh = blocks.height;
    // The buffer must hold bw * bh pixels of file_channels samples, or place would read past its
    // end.
    if (std::uint64_t{bw} * bh * file_channels * sample_size > block.size())
        return failure(file, "inconsistent strip or tile size");
    const auto size = tmsize_t(blocks.bytes);
    const std::uint32_t count = blocks.tiled ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
    // Tiles per row: width 100 with 16-pixel tiles gives 7, so tile 9 lands at x0 = 32, y0 = 16.
    // Strips count as one across, so x0 is 0 and y0 is i * bh.
    const std::uint32_t across = blocks.tiled ? (width + bw - 1) / bw : 1;
    for (std::uint32_t i = 0; i < count; ++i) {
        const tmsize_t n = blocks.tiled ? TIFFReadEncodedTile(tif, i, block.data(), size)
                                        : TIFFReadEncodedStrip(tif, i, block.data(), size);
        if (n < 0) return failure(file, "cannot decode image data");
        const std::uint32_t x0 = (i % across) * bw, y0 = (i / across) * bh;
        // Blocks that start below the image are not placed.
        if (y0 >= height) break;
        switch (sample_type(format)) {
            case SampleType::U8:
                place<std::uint8_t>(image, block.data(), x0, y0, bw, bh, file_channels, invert, false);
                break;
            case SampleType::U16:
                place<std::uint16_t>(image, block.data(), x0, y0, bw, bh, file_channels, invert, false);
                break;
            case SampleType::F32:
                // Float samples are never inverted, since white-is-zero float is sent to the RGBA
                // path.
                place<float>(image, block.data(), x0, y0, bw, bh, file_channels, false, grey_float);
                break;
        }
    }
    return image;
}

Result<DecodedImage> read_rgba(TIFF* tif, MemoryFile& file) {
    char message[1024] = {};
    // TIFFRGBAImageOK reports whether libtiff's RGBA reader can convert this layout; its message
    // gives the reason for a refusal.
    if (!TIFFRGBAImageOK(tif, message)) return Error(std::string("TIFF: unsupported layout: ") + message);
    std::uint32_t width = 0, height = 0;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
    TARNWICK_TRY(DecodedImage image, DecodedImage::allocate(PixelFormat::Rgba8, width, height));
    std::vector<std::uint32_t> raster;
    try {
        raster.resize(std::size_t{width} * height);
    } catch (const std::bad_alloc&) {
        return Error("TIFF: out of memory for an image of " + std::to_string(width) + "x" + std::to_string(height) +
                     " pixels");
    }
    // Top-left orientation yields rows top first, whatever orientation the file declares.
    if (!TIFFReadRGBAImageOriented(tif, width, height, raster.data(), ORIENTATION_TOPLEFT, 0)) {
        return failure(file, "cannot decode image data");
    }
    auto out = image.samples<std::uint8_t>();
    for (std::size_t i = 0; i < raster.size(); ++i) {
        // Each raster entry packs four 8-bit samples, which libtiff's TIFFGet macros unpack.
        out[i * 4 + 0] = std::uint8_t(TIFFGetR(raster[i]));
        out[i * 4 + 1] = std::uint8_t(TIFFGetG(raster[i]));
        out[i * 4 + 2] = std::uint8_t(TIFFGetB(raster[i]));
        out[i * 4 + 3] = std::uint8_t(TIFFGetA(raster[i]));
    }
    return image;
}

}  // namespace

Result<DecodedImage> decode_tiff(Bytes bytes) {
    // file is declared before tif, so it outlives the handle that libtiff calls back into until
    // TIFFClose.
    MemoryFile file{bytes, 0, {}};
    const std::unique_ptr<TIFFOpenOptions, void (*)(TIFFOpenOptions*)> options(TIFFOpenOptionsAlloc(),
                                                                               TIFFOpenOptionsFree);
    TIFFOpenOptionsSetErrorHandlerExtR(options.get(), on_error, &file);
    TIFFOpenOptionsSetWarningHandlerExtR(options.get(), on_warning, &file);
    // Caps each single allocation libtiff makes at the image byte limit.
    TIFFOpenOptionsSetMaxSingleMemAlloc(options.get(), tmsize_t(max_image_bytes));
    // Mode "rm" opens for reading with memory mapping turned off.
    const std::unique_ptr<TIFF, TiffCloser> tif(TIFFClientOpenExt("memory", "rm", &file, read_proc, write_proc,
                                                                  seek_proc, close_proc, size_proc, map_proc,
                                                                  unmap_proc, options.get()));
    if (!tif) return failure(file, "cannot read header");

    std::uint32_t width = 0, height = 0;
    // Defaults for tags the defaulted getters might not set. Photometric has no default here, so a
    // file without it is refused.
    std::uint16_t channels = 1, bits = 1, sample_format = SAMPLEFORMAT_UINT, photometric = 0,
                  planar = PLANARCONFIG_CONTIG;
    if (!TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &width) ||
        !TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &height)) {
        return failure(file, "image size missing");
    }
    TARNWICK_TRY_VOID(check_size("TIFF", width, height));
    // Runs before a path is chosen, so an oversized strip or tile is refused on the RGBA route
    // too.
    TARNWICK_TRY(const Blocks blocks, block_layout(tif.get(), width, height));
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_SAMPLESPERPIXEL, &channels);
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_SAMPLEFORMAT, &sample_format);
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_PLANARCONFIG, &planar);
    if (!TIFFGetField(tif.get(), TIFFTAG_PHOTOMETRIC, &photometric))
        return failure(file, "photometric interpretation missing");

    const bool grey = photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE;
    const bool rgb = photometric == PHOTOMETRIC_RGB;
    // With one channel, separate planes store the same bytes as contiguous samples.
    const bool contiguous = planar == PLANARCONFIG_CONTIG || channels == 1;
    // Grey takes one or two channels, RGB three or four. Palette, YCbCr and other photometrics
    // fall through to RGBA.
    const bool channels_ok = grey ? channels <= 2 : rgb && channels >= 3 && channels <= 4;
    if (contiguous && channels_ok && (grey || rgb)) {
        const bool invert = photometric == PHOTOMETRIC_MINISWHITE;
        if ((bits == 8 || bits == 16) && sample_format == SAMPLEFORMAT_UINT) {
            static constexpr PixelFormat u8[] = {PixelFormat::L8, PixelFormat::La8, PixelFormat::Rgb8,
                                                 PixelFormat::Rgba8};
            static constexpr PixelFormat u16[] = {PixelFormat::L16, PixelFormat::La16, PixelFormat::Rgb16,
                                                  PixelFormat::Rgba16};
            // channels - 1 indexes the table: 1 is grey, 2 grey with alpha, 3 RGB, 4 RGBA.
            return read_native(tif.get(), file, blocks, (bits == 8 ? u8 : u16)[channels - 1], channels, invert, false);
        }
        // A grey float image of 1 or 2 channels becomes Rgb32F or Rgba32F, with grey_float set.
        if (bits == 32 && sample_format == SAMPLEFORMAT_IEEEFP && !invert) {
            const bool alpha = channels == 2 || channels == 4;
            return read_native(tif.get(), file, blocks, alpha ? PixelFormat::Rgba32F : PixelFormat::Rgb32F, channels,
                               false, grey);
        }
    }
    // Reached by other bit depths, sample formats, separate planes, photometrics and channel
    // counts.
    return read_rgba(tif.get(), file);
}

}  // namespace tarnwick::image::codecs
