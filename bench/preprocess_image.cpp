// preprocess_image on a 1920 x 1080 RGB photo-like image, and Pillow's bicubic resize of the
// same image to the same target size in the same run (Pillow timed by its own process).
//   bench_preprocess_image [google benchmark flags]

#include <tarnwick/image/decoded_image.hpp>
#include <tarnwick/image/resize.hpp>
#include <tarnwick_core/model/preprocess.hpp>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr std::uint32_t width = 1920, height = 1080;

// Smooth shading, hard edges and sensor-like noise, like a photograph.
const tarnwick::image::DecodedImage& photo() {
    static const tarnwick::image::DecodedImage image = [] {
        std::vector<std::uint8_t> samples(std::size_t{width} * height * 3);
        std::mt19937 random(42);
        std::normal_distribution<float> noise(0.0f, 6.0f);
        for (std::uint32_t y = 0; y < height; ++y) {
            for (std::uint32_t x = 0; x < width; ++x) {
                const float base = 128 + 90 * std::sin(x / 300.0f) * std::cos(y / 240.0f);
                const float edge = ((x / 64 + y / 48) % 3 == 0) ? 40.0f : 0.0f;
                const float rgb[3] = {base + edge, base * 0.8f + 30 * std::sin(x / 7.0f), 255 - base + edge};
                for (int c = 0; c < 3; ++c) {
                    samples[(std::size_t{y} * width + x) * 3 + c] =
                        static_cast<std::uint8_t>(std::clamp(rgb[c] + noise(random), 0.0f, 255.0f));
                }
            }
        }
        return tarnwick::image::DecodedImage::from_samples(tarnwick::image::PixelFormat::Rgb8, width, height,
                                                            std::move(samples)).value();
    }();
    return image;
}

void BM_PreprocessImage(benchmark::State& state) {
    for (auto _ : state) {
        auto result = tarnwick_core::model::preprocess_image(photo(), 16, 2, 2);
        benchmark::DoNotOptimize(result->flatten_patches.data());
    }
}
BENCHMARK(BM_PreprocessImage)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ResizeOnly(benchmark::State& state) {
    for (auto _ : state) {
        auto resized = tarnwick::image::resize_exact(photo(), 1920, 1088);
        benchmark::DoNotOptimize(resized->samples<std::uint8_t>().data());
    }
}
BENCHMARK(BM_ResizeOnly)->Unit(benchmark::kMillisecond)->UseRealTime();

// Median milliseconds of Pillow's resize of the same pixels, or a negative value.
double pillow_resize_ms() {
    const std::string raw = "/tmp/tarnwick_bench_photo.rgb";
    const auto samples = photo().samples<std::uint8_t>();
    std::ofstream(raw, std::ios::binary).write(reinterpret_cast<const char*>(samples.data()), std::streamsize(samples.size()));
    const std::string script =
        "import time\n"
        "from PIL import Image\n"
        "im = Image.frombytes('RGB', (1920, 1080), open('" + raw + "', 'rb').read())\n"
        "times = []\n"
        "for _ in range(40):\n"
        "    t = time.perf_counter(); im.resize((1920, 1088), Image.BICUBIC); times.append(time.perf_counter() - t)\n"
        "times.sort(); print(times[len(times) // 2] * 1e3)\n";
    const std::string command = std::string(TARNWICK_PYTHON) + " -c \"" + script + "\"";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return -1;
    double ms = -1;
    if (std::fscanf(pipe, "%lf", &ms) != 1) ms = -1;
    pclose(pipe);
    std::remove(raw.c_str());
    return ms;
}

double preprocess_median_ms() {
    std::vector<double> times;
    for (int i = 0; i < 40; ++i) {
        const auto start = std::chrono::steady_clock::now();
        auto result = tarnwick_core::model::preprocess_image(photo(), 16, 2, 2);
        benchmark::DoNotOptimize(result->flatten_patches.data());
        times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    const double pillow = pillow_resize_ms();
    const double ours = preprocess_median_ms();
    std::printf("\nmedian of 40: preprocess_image %.2f ms, Pillow resize alone %.2f ms", ours, pillow);
    if (pillow > 0) std::printf(", ratio %.2f", ours / pillow);
    std::printf("\n");
}
