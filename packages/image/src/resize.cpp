/*
 * Resizes an image to an exact width and height with a separable cubic filter, keeping its pixel
 * format. make_filter precomputes, for each destination index along an axis, a window of source
 * indices and weights that sum to one. Each destination row first blends source rows into one
 * float row (vertical), then blends that row's pixels into destination pixels (horizontal). store
 * then clamps and rounds each value back to the sample type. An axis whose size is unchanged skips
 * its filter. Destination rows are handed to parallel_ranges in ranges, each with its own scratch
 * row.
 */
#include <tarnwick/image/resize.hpp>

#include <tarnwick/parallel.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace tarnwick::image {
namespace {

// Cubic convolution with B = 0, C = 1/2, written as the general B/C cubic is evaluated.
float catmull_rom(float x) {
    const float a = std::fabs(x);
    const float a2 = a * a;
    const float a3 = a2 * a;
    float k = 0.0f;
    // Worked values: x = 0 gives 1, |x| = 0.5 gives 0.5625, |x| = 1 gives 0, |x| = 1.5 gives
    // -0.0625, and |x| >= 2 gives 0.
    if (a < 1.0f) {
        k = 9.0f * a3 + -15.0f * a2 + 6.0f;
    } else if (a < 2.0f) {
        k = -3.0f * a3 + 15.0f * a2 + -24.0f * a + 12.0f;
    }
    return k / 6.0f;
}

// One destination index reads `count` consecutive source indices starting at `first`, with their
// weights stored contiguously from offset `weights`.
struct Window {
    std::uint32_t first = 0;  // first source index
    std::uint32_t count = 0;
    std::size_t weights = 0;  // offset into Filter::weights
};

// The source window and normalised weights of every destination index along one axis.
struct Filter {
    std::vector<Window> windows;
    std::vector<float> weights;
};

// When shrinking, the ratio is above 1, so the kernel is stretched by that ratio and each output
// blends every source it covers. When enlarging, scale stays 1 and the kernel keeps its two-pixel
// reach.
Filter make_filter(std::uint32_t source, std::uint32_t destination) {
    constexpr float support = 2.0f;
    const float ratio = static_cast<float>(source) / static_cast<float>(destination);
    const float scale = ratio < 1.0f ? 1.0f : ratio;
    const float source_support = support * scale;
    Filter filter;
    filter.windows.reserve(destination);
    // A window spans at most ceil(2 * source_support) + 2 source indices, so this reservation is
    // an upper bound on the total weight count.
    filter.weights.reserve(std::size_t(destination) * std::size_t(std::ceil(2 * source_support) + 2));
    for (std::uint32_t out = 0; out < destination; ++out) {
        // Example with source 4 and destination 2: ratio 2 and support 4. For out 0, center is 1,
        // left clamps from -3 to 0 and right from 5 to 4. The taps are evaluated at (i - 0.5) / 2
        // = -0.25, 0.25, 0.75 and 1.25.
        const float center = (static_cast<float>(out) + 0.5f) * ratio;
        // left is clamped to at most source - 1 and right to at least left + 1, so every window
        // has one or more taps and stays within [0, source).
        const std::int64_t left = std::clamp<std::int64_t>(
            static_cast<std::int64_t>(std::floor(center - source_support)), 0, std::int64_t{source} - 1);
        const std::int64_t right =
            std::clamp<std::int64_t>(static_cast<std::int64_t>(std::ceil(center + source_support)), left + 1, source);
        // Source pixel i has its centre at i + 0.5, so its distance from `center` is i - origin.
        const float origin = center - 0.5f;  // the kernel is centred on pixel centres
        Window window{static_cast<std::uint32_t>(left), static_cast<std::uint32_t>(right - left),
                      filter.weights.size()};
        float sum = 0.0f;
        for (std::int64_t i = left; i < right; ++i) {
            const float w = catmull_rom((static_cast<float>(i) - origin) / scale);
            filter.weights.push_back(w);
            sum += w;
        }
        // Normalising makes each window's weights sum to one, so a flat input stays flat even
        // where clamping cut the window at an image edge.
        for (std::size_t k = window.weights; k < filter.weights.size(); ++k) filter.weights[k] /= sum;
        filter.windows.push_back(window);
    }
    return filter;
}

// Clamps to the sample range and rounds to nearest, halves away from zero.
template <class T>
inline T store(float t) {
    if constexpr (std::is_same_v<T, float>) {
        return t;
    } else {
        constexpr float max = std::is_same_v<T, std::uint8_t> ? 255.0f : 65535.0f;
        // Worked rounding: 2.5 becomes 3, 2.49 becomes 2, -4 becomes 0, and 300 becomes 255 for
        // 8-bit samples. NaN fails `t > 0`, so it becomes 0.
        t = t > 0.0f ? t : 0.0f;
        t = t < max ? t : max;
        std::int32_t i = static_cast<std::int32_t>(t);
        i += (t - static_cast<float>(i)) >= 0.5f ? 1 : 0;
        return static_cast<T>(i);
    }
}

// Adds up to four taps per element in one sweep, in tap order: acc = ((acc + a*wa) + b*wb)...
template <class T, unsigned K>
void add_taps(float* __restrict acc, const T* const* rows, const float* w, std::size_t n, bool first) {
    const T* __restrict r0 = rows[0];
    const T* __restrict r1 = rows[K > 1 ? 1 : 0];
    const T* __restrict r2 = rows[K > 2 ? 2 : 0];
    const T* __restrict r3 = rows[K > 3 ? 3 : 0];
    const float w0 = w[0], w1 = K > 1 ? w[1] : 0, w2 = K > 2 ? w[2] : 0, w3 = K > 3 ? w[3] : 0;
    for (std::size_t i = 0; i < n; ++i) {
        // With `first` set, the old contents of acc are ignored, so the caller never has to clear
        // the buffer. The row pointers beyond K alias rows[0] but are never read, because if
        // constexpr drops their terms.
        float t = first ? 0.0f : acc[i];
        t += static_cast<float>(r0[i]) * w0;
        if constexpr (K > 1) t += static_cast<float>(r1[i]) * w1;
        if constexpr (K > 2) t += static_cast<float>(r2[i]) * w2;
        if constexpr (K > 3) t += static_cast<float>(r3[i]) * w3;
        acc[i] = t;
    }
}

template <class T>
void vertical(float* acc, const T* source, std::size_t row_length, const Window& window, const float* weights) {
    const T* rows[4];
    // Taps are taken four at a time, so a six-tap window runs a group of 4 and then a group of 2.
    // Only the k == 0 group starts fresh. Because count is at least 1, every element of acc is
    // written.
    for (std::uint32_t k = 0; k < window.count; k += 4) {
        const unsigned group = std::min(4u, window.count - k);
        for (unsigned g = 0; g < group; ++g) rows[g] = source + std::size_t{window.first + k + g} * row_length;
        const float* w = weights + window.weights + k;
        switch (group) {
            case 1: add_taps<T, 1>(acc, rows, w, row_length, k == 0); break;
            case 2: add_taps<T, 2>(acc, rows, w, row_length, k == 0); break;
            case 3: add_taps<T, 3>(acc, rows, w, row_length, k == 0); break;
            default: add_taps<T, 4>(acc, rows, w, row_length, k == 0); break;
        }
    }
}

template <class T>
void convert(float* __restrict out, const T* __restrict in, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<float>(in[i]);
}

template <class T>
void store_row(T* __restrict out, const float* __restrict in, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) out[i] = store<T>(in[i]);
}

template <class T, unsigned C>
void horizontal(T* __restrict out, const float* __restrict row, const Filter& filter) {
    // The destination width is the number of windows. `row` holds interleaved samples, so
    // window.first is scaled by C, and each channel is summed separately.
    const std::size_t width = filter.windows.size();
    for (std::size_t x = 0; x < width; ++x) {
        const Window& window = filter.windows[x];
        const float* weights = filter.weights.data() + window.weights;
        const float* in = row + std::size_t{window.first} * C;
        float t[C] = {};
        for (std::uint32_t k = 0; k < window.count; ++k, in += C) {
            for (unsigned c = 0; c < C; ++c) t[c] += in[c] * weights[k];
        }
        for (unsigned c = 0; c < C; ++c) out[x * C + c] = store<T>(t[c]);
    }
}

template <class T, unsigned C>
void resample_rows(const T* source, std::size_t in_length, T* out, std::size_t out_length, const Filter& rows,
                   const Filter& columns, bool filter_rows, bool filter_columns, std::uint32_t first,
                   std::uint32_t last) {
    // Each call owns a float row one source row wide. The vertical pass fills it and the
    // horizontal pass reads it.
    std::vector<float> row(in_length);
    for (std::uint32_t y = first; y < last; ++y) {
        if (filter_rows) {
            vertical(row.data(), source, in_length, rows.windows[y], rows.weights.data());
        } else {
            convert(row.data(), source + std::size_t{y} * in_length, in_length);
        }
        T* out_row = out + std::size_t{y} * out_length;
        if (filter_columns) {
            horizontal<T, C>(out_row, row.data(), columns);
        } else {
            // The widths are equal here, so in_length equals out_length.
            store_row(out_row, row.data(), in_length);
        }
    }
}

template <class T, unsigned C>
void resample(const T* source, std::uint32_t source_width, std::uint32_t source_height, T* out, std::uint32_t width,
              std::uint32_t height) {
    // An axis is filtered only when its size changes. The unfiltered axis gets an empty Filter
    // that is never read.
    const bool filter_rows = source_height != height;
    const bool filter_columns = source_width != width;
    const Filter rows = filter_rows ? make_filter(source_height, height) : Filter{};
    const Filter columns = filter_columns ? make_filter(source_width, width) : Filter{};
    const std::size_t in_length = std::size_t{source_width} * C;
    const std::size_t out_length = std::size_t{width} * C;
    // The work estimate is (source width + destination width) samples per row, times rows, times
    // channels, in bytes. Each resample_rows call writes only destination rows first to last,
    // while the filters and source are only read.
    const std::size_t work = (std::size_t{source_width} + width) * height * C * sizeof(T);
    parallel_ranges(height, parallelism(height, work), [&](std::size_t first, std::size_t last) {
        resample_rows<T, C>(source, in_length, out, out_length, rows, columns, filter_rows, filter_columns,
                            std::uint32_t(first), std::uint32_t(last));
    });
}

template <class T>
void resample_channels(unsigned channels, const T* source, std::uint32_t sw, std::uint32_t sh, T* out, std::uint32_t w,
                       std::uint32_t h) {
    switch (channels) {
        case 1: return resample<T, 1>(source, sw, sh, out, w, h);
        case 2: return resample<T, 2>(source, sw, sh, out, w, h);
        case 3: return resample<T, 3>(source, sw, sh, out, w, h);
        default: return resample<T, 4>(source, sw, sh, out, w, h);
    }
}

template <class T>
void resize_samples(const DecodedImage& image, DecodedImage& out) {
    const auto source = image.samples<T>();
    auto target = out.samples<T>();
    // Equal sizes copy the samples exactly, skipping the float round trip through the filter.
    if (image.width() == out.width() && image.height() == out.height()) {
        std::copy(source.begin(), source.end(), target.begin());
        return;
    }
    // The zero-filled samples from allocate are left as the result.
    if (image.width() == 0 || image.height() == 0 || target.empty()) return;  // stays zero
    resample_channels(image.channels(), source.data(), image.width(), image.height(), target.data(), out.width(),
                      out.height());
}

}  // namespace

Result<DecodedImage> resize_exact(const DecodedImage& image, std::uint32_t width, std::uint32_t height) {
    // allocate applies the memory limit to the destination before any resampling, and the result
    // keeps the source's pixel format.
    TARNWICK_TRY(DecodedImage out, DecodedImage::allocate(image.format(), width, height));
    switch (sample_type(image.format())) {
        case SampleType::U8: resize_samples<std::uint8_t>(image, out); break;
        case SampleType::U16: resize_samples<std::uint16_t>(image, out); break;
        case SampleType::F32: resize_samples<float>(image, out); break;
    }
    return out;
}

}  // namespace tarnwick::image
