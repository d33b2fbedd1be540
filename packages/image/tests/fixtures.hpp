/*
 * Helpers for tests that read fixture files from the directory named by TARNWICK_IMAGE_FIXTURES.
 * They read whole files as bytes, split manifest lines into space-separated fields and parse pixel
 * format names. They also turn both decoded images and raw expected data into comparable double
 * vectors.
 */
#pragma once
// Reading the fixture files the build makes with scripts/image_fixtures.py.

#include <tarnwick/image/decoded_image.hpp>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace fixtures {

// TARNWICK_IMAGE_FIXTURES must be defined as a path string when this header is compiled.
inline std::filesystem::path dir() { return TARNWICK_IMAGE_FIXTURES; }

inline std::vector<std::uint8_t> read(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    // Returns the whole file as bytes. A file that cannot be opened gives an empty vector.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline std::vector<std::vector<std::string>> lines(const std::string& name) {
    std::ifstream in(dir() / name);
    std::vector<std::vector<std::string>> out;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty()) continue;
        std::vector<std::string> fields;
        std::size_t start = 0;
        // Splits on single spaces, so two adjacent spaces give an empty field and a trailing space
        // gives an empty last field. The `<=` is what lets that final empty field through.
        while (start <= line.size()) {
            const auto end = line.find(' ', start);
            fields.push_back(line.substr(start, end == std::string::npos ? std::string::npos : end - start));
            if (end == std::string::npos) break;
            start = end + 1;
        }
        out.push_back(fields);
    }
    return out;
}

inline tarnwick::image::PixelFormat parse_format(const std::string& name) {
    using tarnwick::image::PixelFormat;
    for (auto f :
         {PixelFormat::L8, PixelFormat::La8, PixelFormat::Rgb8, PixelFormat::Rgba8, PixelFormat::L16, PixelFormat::La16,
          PixelFormat::Rgb16, PixelFormat::Rgba16, PixelFormat::Rgb32F, PixelFormat::Rgba32F}) {
        // Formats are matched by their to_string name, such as "Rgb16", and an unknown name throws
        // instead of defaulting.
        if (to_string(f) == name) return f;
    }
    throw std::runtime_error("unknown pixel format " + name);
}

// Samples as doubles, whatever their type.
inline std::vector<double> samples(const tarnwick::image::DecodedImage& image) {
    using tarnwick::image::SampleType;
    // Samples become doubles without scaling, so a 16-bit 65535 stays 65535.
    switch (sample_type(image.format())) {
        case SampleType::U8: {
            auto s = image.samples<std::uint8_t>();
            return {s.begin(), s.end()};
        }
        case SampleType::U16: {
            auto s = image.samples<std::uint16_t>();
            return {s.begin(), s.end()};
        }
        case SampleType::F32: {
            auto s = image.samples<float>();
            return {s.begin(), s.end()};
        }
    }
    return {};
}

inline std::vector<double> expected_samples(const std::vector<std::uint8_t>& raw, tarnwick::image::PixelFormat format) {
    using tarnwick::image::SampleType;
    std::vector<double> out;
    const SampleType type = sample_type(format);
    const std::size_t size = type == SampleType::U8 ? 1 : type == SampleType::U16 ? 2 : 4;
    // U16 samples are read little-endian and F32 samples in native byte order via memcpy. A
    // trailing piece shorter than one sample is ignored.
    for (std::size_t i = 0; i + size <= raw.size(); i += size) {
        if (type == SampleType::U8) out.push_back(raw[i]);
        else if (type == SampleType::U16) out.push_back(raw[i] | raw[i + 1] << 8);
        else {
            float f;
            std::memcpy(&f, &raw[i], 4);
            out.push_back(f);
        }
    }
    return out;
}

}  // namespace fixtures
