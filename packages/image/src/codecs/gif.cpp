// GIF through giflib: the first frame composed onto the logical screen, as RGBA, the way Pillow
// reads it. The screen grows to hold a frame that reaches past it. Where the frame does not
// reach, and in rows a cut or damaged stream leaves undecoded, the screen shows the frame's
// transparent colour when it has one and its first colour otherwise. The transparent colour keeps
// its red, green and blue at alpha 0; an index past the colour map is that level of grey.

#include "codecs.hpp"

#include <gif_lib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace tarnwick::image::codecs {
namespace {

struct Source {
    Bytes bytes;
    std::size_t position = 0;
};

int read_bytes(GifFileType* gif, GifByteType* out, int length) {
    auto* source = static_cast<Source*>(gif->UserData);
    if (length <= 0) return 0;
    const std::size_t n = std::min<std::size_t>(std::size_t(length), source->bytes.size() - source->position);
    std::memcpy(out, source->bytes.data() + source->position, n);
    source->position += n;
    return int(n);
}

struct GifCloser {
    void operator()(GifFileType* gif) const {
        int error = 0;
        DGifCloseFile(gif, &error);
    }
};

Error failure(int code) {
    const char* text = GifErrorString(code);
    return Error(std::string("cannot decode GIF: ") + (text ? text : "error " + std::to_string(code)));
}

// Each LZW code of at least two bits yields at most 4096 pixels: a frame the data cannot fill
// is refused before its pixels are allocated.
constexpr std::uint64_t max_pixels_per_byte = 4 * 4096;

}  // namespace

Result<DecodedImage> decode_gif(Bytes bytes) {
    Source source{bytes};
    int error = 0;
    const std::unique_ptr<GifFileType, GifCloser> gif(DGifOpen(&source, read_bytes, &error));
    if (!gif) return failure(error);
    int transparent = -1;
    for (;;) {
        GifRecordType record = UNDEFINED_RECORD_TYPE;
        if (DGifGetRecordType(gif.get(), &record) == GIF_ERROR) return failure(gif->Error);
        if (record == TERMINATE_RECORD_TYPE) return Error("cannot decode GIF: no image");
        if (record == EXTENSION_RECORD_TYPE) {
            int code = 0;
            GifByteType* block = nullptr;
            if (DGifGetExtension(gif.get(), &code, &block) == GIF_ERROR) return failure(gif->Error);
            // The graphic control block names the transparent index of the frame that follows.
            if (code == GRAPHICS_EXT_FUNC_CODE && block && block[0] >= 4) {
                transparent = (block[1] & 1) ? block[4] : -1;
            }
            while (block) {
                if (DGifGetExtensionNext(gif.get(), &block) == GIF_ERROR) return failure(gif->Error);
            }
            continue;
        }
        if (record != IMAGE_DESC_RECORD_TYPE) return Error("cannot decode GIF: unexpected record");
        break;
    }
    if (DGifGetImageDesc(gif.get()) == GIF_ERROR) return failure(gif->Error);
    const GifImageDesc& frame = gif->Image;
    if (frame.Width < 0 || frame.Height < 0 || frame.Left < 0 || frame.Top < 0 || gif->SWidth < 0 || gif->SHeight < 0) {
        return Error("cannot decode GIF: invalid frame size");
    }
    const std::uint32_t width = std::uint32_t(frame.Width), height = std::uint32_t(frame.Height);
    TARNWICK_TRY_VOID(check_size("GIF", width, height));
    if (std::uint64_t{width} * height > (bytes.size() - source.position) * max_pixels_per_byte) {
        return Error("cannot decode GIF: pixel data ends early");
    }
    const ColorMapObject* colours = frame.ColorMap ? frame.ColorMap : gif->SColorMap;
    if (!colours || !colours->Colors) return Error("cannot decode GIF: no colour table");
    const std::uint32_t left = std::uint32_t(frame.Left), top = std::uint32_t(frame.Top);
    const std::uint32_t screen_width = std::max(std::uint32_t(gif->SWidth), left + width);
    const std::uint32_t screen_height = std::max(std::uint32_t(gif->SHeight), top + height);
    TARNWICK_TRY_VOID(check_size("GIF", screen_width, screen_height));

    std::uint8_t palette[256][4];
    for (int i = 0; i < 256; ++i) {
        const bool mapped = i < colours->ColorCount;
        palette[i][0] = mapped ? colours->Colors[i].Red : std::uint8_t(i);
        palette[i][1] = mapped ? colours->Colors[i].Green : std::uint8_t(i);
        palette[i][2] = mapped ? colours->Colors[i].Blue : std::uint8_t(i);
        palette[i][3] = i == transparent ? 0 : 255;
    }

    TARNWICK_TRY(DecodedImage image, DecodedImage::allocate(PixelFormat::Rgba8, screen_width, screen_height));
    auto out = image.samples<std::uint8_t>();
    fill_pixels(out, palette[transparent >= 0 ? transparent : 0], 4);
    std::vector<GifPixelType> line(width);
    // Interlaced frames store every eighth row from 0, every eighth from 4, every fourth from 2,
    // then every second from 1.
    static constexpr std::uint32_t starts[4] = {0, 4, 2, 1}, steps[4] = {8, 8, 4, 2};
    const int passes = frame.Interlace ? 4 : 1;
    for (int pass = 0; pass < passes; ++pass) {
        const std::uint32_t first = frame.Interlace ? starts[pass] : 0, step = frame.Interlace ? steps[pass] : 1;
        for (std::uint32_t y = first; y < height; y += step) {
            if (DGifGetLine(gif.get(), line.data(), int(width)) == GIF_ERROR) return image;
            std::uint8_t* row = out.data() + (std::size_t{top + y} * screen_width + left) * 4;
            for (std::uint32_t x = 0; x < width; ++x) std::memcpy(row + x * 4, palette[line[x]], 4);
        }
    }
    return image;
}

}  // namespace tarnwick::image::codecs
