#include "codecs.hpp"

#include <ImathBox.h>
#include <ImfArray.h>
#include <ImfIO.h>
#include <ImfRgbaFile.h>

#include <cstring>
#include <exception>
#include <string>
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

}  // namespace

Result<DecodedImage> decode_openexr(Bytes bytes) {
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
        TARNWICK_TRY(DecodedImage image,
                     DecodedImage::allocate(alpha ? PixelFormat::Rgba32F : PixelFormat::Rgb32F,
                                            std::uint32_t(width), std::uint32_t(height)));
        auto out = image.samples<float>();
        const unsigned channels = image.channels();
        // Read in bands so the half-float copy stays small.
        constexpr std::int64_t band = 16;
        std::vector<Imf::Rgba> pixels(std::size_t(width) * band);
        for (std::int64_t y0 = 0; y0 < height; y0 += band) {
            const std::int64_t rows = std::min(band, height - y0);
            // The frame buffer is addressed with absolute coordinates.
            Imf::Rgba* base = pixels.data() - window.min.x - (window.min.y + y0) * width;
            file.setFrameBuffer(base, 1, std::size_t(width));
            file.readPixels(int(window.min.y + y0), int(window.min.y + y0 + rows - 1));
            for (std::int64_t i = 0; i < rows * width; ++i) {
                float* px = out.data() + (std::size_t(y0 * width) + std::size_t(i)) * channels;
                px[0] = pixels[std::size_t(i)].r;
                px[1] = pixels[std::size_t(i)].g;
                px[2] = pixels[std::size_t(i)].b;
                if (alpha) px[3] = pixels[std::size_t(i)].a;
            }
        }
        return image;
    } catch (const std::exception& e) {
        return Error(std::string("OpenEXR: ") + e.what());
    }
}

}  // namespace tarnwick::image::codecs
