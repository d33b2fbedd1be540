// JPEG through libjpeg-turbo. The library reports errors by longjmp: every function below that
// calls it sets its own jump point and holds nothing that needs destroying.
//
// Colours are read as they always were here: three components are RGB when their ids say so or
// an Adobe marker without JFIF says so, YCbCr otherwise; four components are CMYK or YCCK by the
// Adobe transform (multiplied by K), and YCbCr with an ignored fourth channel when no Adobe
// marker decides.

#include "codecs.hpp"

// jpeglib.h needs FILE and size_t declared first.
#include <cstddef>
#include <cstdio>

#include <jpeglib.h>

#include <csetjmp>
#include <cstring>
#include <string>
#include <vector>

namespace tarnwick::image::codecs {
namespace {

// Real progressive files have a dozen scans; each scan costs a pass over every coefficient.
constexpr int max_scans = 100;

struct Errors {
    jpeg_error_mgr manager;  // first, so the library's pointer to it is a pointer to this
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

[[noreturn]] void on_error(j_common_ptr cinfo) {
    auto* errors = reinterpret_cast<Errors*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, errors->message);
    if (!errors->message[0]) std::snprintf(errors->message, sizeof errors->message, "unknown error");
    std::longjmp(errors->jump, 1);
}

// Warnings (corrupt or missing data) are not fatal: the image decodes as far as its data goes.
void on_message(j_common_ptr, int) {}
void on_output(j_common_ptr) {}

void on_progress(j_common_ptr cinfo) {
    const auto* decompress = reinterpret_cast<j_decompress_ptr>(cinfo);
    if (decompress->input_scan_number > max_scans) {
        auto* errors = reinterpret_cast<Errors*>(cinfo->err);
        std::snprintf(errors->message, sizeof errors->message, "more than %d scans", max_scans);
        std::longjmp(errors->jump, 1);
    }
}

enum class Colour { Grey, Rgb, CmykTimesK, CmyInverted };

bool read_header(jpeg_decompress_struct& cinfo, Errors& errors, jpeg_progress_mgr& progress, Bytes bytes) {
    if (setjmp(errors.jump)) return false;
    jpeg_create_decompress(&cinfo);
    cinfo.mem->max_memory_to_use = long(max_image_bytes);
    progress.progress_monitor = on_progress;
    cinfo.progress = &progress;
    jpeg_mem_src(&cinfo, bytes.data(), static_cast<unsigned long>(bytes.size()));
    jpeg_read_header(&cinfo, TRUE);
    return true;
}

bool start(jpeg_decompress_struct& cinfo, Errors& errors, Colour colour) {
    if (setjmp(errors.jump)) return false;
    switch (colour) {
        case Colour::Grey: cinfo.out_color_space = JCS_GRAYSCALE; break;
        case Colour::Rgb: cinfo.out_color_space = JCS_RGB; break;
        case Colour::CmykTimesK:
        case Colour::CmyInverted: cinfo.out_color_space = JCS_CMYK; break;
    }
    cinfo.dct_method = JDCT_ISLOW;
    jpeg_start_decompress(&cinfo);
    return true;
}

// x * y / 255, rounded.
inline std::uint8_t times(unsigned x, unsigned y) {
    const unsigned t = x * y + 128;
    return std::uint8_t((t + (t >> 8)) >> 8);
}

bool read_rows(jpeg_decompress_struct& cinfo, Errors& errors, Colour colour, std::uint8_t* out, std::size_t row_length,
               std::uint8_t* cmyk_row) {
    if (setjmp(errors.jump)) return false;
    const std::size_t width = cinfo.output_width;
    while (cinfo.output_scanline < cinfo.output_height) {
        std::uint8_t* row = out + std::size_t{cinfo.output_scanline} * row_length;
        if (colour == Colour::Grey || colour == Colour::Rgb) {
            JSAMPROW rows[1] = {row};
            jpeg_read_scanlines(&cinfo, rows, 1);
            continue;
        }
        JSAMPROW rows[1] = {cmyk_row};
        if (jpeg_read_scanlines(&cinfo, rows, 1) != 1) continue;
        for (std::size_t x = 0; x < width; ++x, row += 3) {
            const std::uint8_t* p = cmyk_row + x * 4;
            if (colour == Colour::CmykTimesK) {
                row[0] = times(p[0], p[3]);
                row[1] = times(p[1], p[3]);
                row[2] = times(p[2], p[3]);
            } else {
                row[0] = std::uint8_t(255 - p[0]);
                row[1] = std::uint8_t(255 - p[1]);
                row[2] = std::uint8_t(255 - p[2]);
            }
        }
    }
    return true;
}

class Decompressor {
public:
    Decompressor() {
        cinfo_.err = jpeg_std_error(&errors_.manager);
        errors_.manager.error_exit = on_error;
        errors_.manager.emit_message = on_message;
        errors_.manager.output_message = on_output;
    }
    ~Decompressor() { jpeg_destroy_decompress(&cinfo_); }
    Decompressor(const Decompressor&) = delete;
    Decompressor& operator=(const Decompressor&) = delete;

    jpeg_decompress_struct& cinfo() { return cinfo_; }
    Errors& errors() { return errors_; }
    jpeg_progress_mgr& progress() { return progress_; }
    Error failure() const { return Error(std::string("cannot decode JPEG: ") + errors_.message); }

private:
    jpeg_decompress_struct cinfo_{};
    Errors errors_{};
    jpeg_progress_mgr progress_{};
};

}  // namespace

Result<DecodedImage> decode_jpeg(Bytes bytes) {
    Decompressor d;
    jpeg_decompress_struct& cinfo = d.cinfo();
    if (!read_header(cinfo, d.errors(), d.progress(), bytes)) return d.failure();
    TARNWICK_TRY_VOID(check_size("JPEG", cinfo.image_width, cinfo.image_height));

    Colour colour;
    const int components = cinfo.num_components;
    const bool adobe = cinfo.saw_Adobe_marker;
    if (components == 1) {
        colour = Colour::Grey;
        cinfo.jpeg_color_space = JCS_GRAYSCALE;
    } else if (components == 3) {
        const jpeg_component_info* c = cinfo.comp_info;
        const bool named_rgb = c[0].component_id == 'R' && c[1].component_id == 'G' && c[2].component_id == 'B';
        colour = Colour::Rgb;
        cinfo.jpeg_color_space =
            named_rgb || (adobe && cinfo.Adobe_transform == 0 && !cinfo.saw_JFIF_marker) ? JCS_RGB : JCS_YCbCr;
    } else if (components == 4) {
        if (adobe && cinfo.Adobe_transform == 0) {
            colour = Colour::CmykTimesK;
            cinfo.jpeg_color_space = JCS_CMYK;
        } else {
            // YCCK comes out as 255 - RGB in the first three, K in the fourth.
            colour = adobe && cinfo.Adobe_transform == 2 ? Colour::CmykTimesK : Colour::CmyInverted;
            cinfo.jpeg_color_space = JCS_YCCK;
        }
    } else {
        return Error("cannot decode JPEG: unsupported number of components " + std::to_string(components));
    }

    if (!start(cinfo, d.errors(), colour)) return d.failure();
    const int expected = colour == Colour::Grey ? 1 : colour == Colour::Rgb ? 3 : 4;
    if (cinfo.output_components != expected || cinfo.output_width != cinfo.image_width ||
        cinfo.output_height != cinfo.image_height) {
        return Error("cannot decode JPEG: unexpected output layout");
    }
    TARNWICK_TRY(DecodedImage image,
                 DecodedImage::allocate(colour == Colour::Grey ? PixelFormat::L8 : PixelFormat::Rgb8,
                                        cinfo.output_width, cinfo.output_height));
    std::vector<std::uint8_t> cmyk_row(expected == 4 ? std::size_t{cinfo.output_width} * 4 : 0);
    if (!read_rows(cinfo, d.errors(), colour, image.samples<std::uint8_t>().data(), image.row_length(),
                   cmyk_row.data())) {
        return d.failure();
    }
    return image;
}

}  // namespace tarnwick::image::codecs
