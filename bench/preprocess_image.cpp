// preprocess_image on a 1920 x 1080 RGB photo-like image, and Pillow's bicubic resize of the
// same image to the same target size in the same run (Pillow timed by its own process).
//   bench_preprocess_image [google benchmark flags]

#include <tarnwick/image/decoded_image.hpp>
#include <tarnwick/image/resize.hpp>
#include <tarnwick_core/model/preprocess.hpp>

#include <benchmark/benchmark.h>

#include <sys/resource.h>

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

// 1080 is not a multiple of 16; the resize target 1088 below is the next multiple of 16 above it
// (and also of 32).
constexpr std::uint32_t width = 1920, height = 1080;

// Smooth shading, hard edges and sensor-like noise, like a photograph.
const tarnwick::image::DecodedImage& photo() {
    // A fixed seed of 42 makes the pixels the same on every run, and the Pillow process reads
    // these same bytes. base ranges from 38 to 218. Each channel gets its own noise draw with
    // standard deviation 6 and is clamped to 0–255 before narrowing.
    static const tarnwick::image::DecodedImage image = [] {
        std::vector<std::uint8_t> samples(std::size_t{width} * height * 3);
        std::mt19937 random(42);
        std::normal_distribution<float> noise(0.0f, 6.0f);
        for (std::uint32_t y = 0; y < height; ++y) {
            for (std::uint32_t x = 0; x < width; ++x) {
                const float base = 128 + 90 * std::sin(x / 300.0f) * std::cos(y / 240.0f);
                // The image is cut into 64 × 48 blocks; blocks whose column index plus row index
                // is divisible by 3 get +40 in red and blue, which makes hard edges.
                const float edge = ((x / 64 + y / 48) % 3 == 0) ? 40.0f : 0.0f;
                const float rgb[3] = {base + edge, base * 0.8f + 30 * std::sin(x / 7.0f), 255 - base + edge};
                for (int c = 0; c < 3; ++c) {
                    // Samples are interleaved RGB in row-major order, so the sample for channel c
                    // at (x, y) sits at (y × width + x) × 3 + c.
                    samples[(std::size_t{y} * width + x) * 3 + c] =
                        static_cast<std::uint8_t>(std::clamp(rgb[c] + noise(random), 0.0f, 255.0f));
                }
            }
        }
        return tarnwick::image::DecodedImage::from_samples(tarnwick::image::PixelFormat::Rgb8, width, height,
                                                           std::move(samples))
            .value();
    }();
    return image;
}

void BM_PreprocessImage(benchmark::State& state) {
    for (auto _ : state) {
        auto result = tarnwick_core::model::preprocess_image(photo(), 16, 2, 2);
        // UseRealTime times wall clock rather than the main thread's processor time, which would
        // miss work done on other threads.
        benchmark::DoNotOptimize(result->flatten_patches.data());
    }
}
BENCHMARK(BM_PreprocessImage)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ResizeOnly(benchmark::State& state) {
    for (auto _ : state) {
        // Only the resize step of the preprocessing, to the same target size that the Pillow
        // script uses.
        auto resized = tarnwick::image::resize_exact(photo(), 1920, 1088);
        benchmark::DoNotOptimize(resized->samples<std::uint8_t>().data());
    }
}
BENCHMARK(BM_ResizeOnly)->Unit(benchmark::kMillisecond)->UseRealTime();

struct Timing {
    // -1 marks a time that was not measured. A failed parse resets the whole Timing to these
    // defaults.
    double wall_ms = -1;  // median
    double cpu_ms = -1;   // mean processor time of all threads
};

// Pillow's resize of the same pixels, timed in its own process.
Timing pillow_resize() {
    // The raw samples go to a fixed /tmp file, which the Python process reads and which is removed
    // afterwards.
    const std::string raw = "/tmp/tarnwick_bench_photo.rgb";
    const auto samples = photo().samples<std::uint8_t>();
    std::ofstream(raw, std::ios::binary)
        .write(reinterpret_cast<const char*>(samples.data()), std::streamsize(samples.size()));
    // The script rebuilds a 1920 × 1080 RGB image from the raw bytes and times 40 bicubic resizes
    // with perf_counter. It prints the median in ms and the process time per resize in ms. It is
    // passed inside double quotes on a shell command line, so it may contain single quotes only.
    const std::string script =
        "import time\n"
        "from PIL import Image\n"
        "im = Image.frombytes('RGB', (1920, 1080), open('" +
        raw +
        "', 'rb').read())\n"
        "times = []\n"
        "cpu = time.process_time()\n"
        "for _ in range(40):\n"
        "    t = time.perf_counter(); im.resize((1920, 1088), Image.BICUBIC); times.append(time.perf_counter() - t)\n"
        "cpu = time.process_time() - cpu\n"
        "times.sort(); print(times[len(times) // 2] * 1e3, cpu / 40 * 1e3)\n";
    const std::string command = std::string(TARNWICK_PYTHON) + " -c \"" + script + "\"";
    Timing timing;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        // Anything other than exactly two numbers resets both fields to -1.
        if (std::fscanf(pipe, "%lf %lf", &timing.wall_ms, &timing.cpu_ms) != 2) timing = {};
        pclose(pipe);
    }
    std::remove(raw.c_str());
    return timing;
}

// User plus system processor time of the whole process, which includes every thread, in
// milliseconds.
double process_cpu_ms() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto ms = [](const timeval& t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

// Repeats the 40 runs of the Pillow script. Processor time is the process delta divided by 40. The
// wall figure is element 20 of the 40 sorted times, the upper of the two middle values.
Timing preprocess() {
    std::vector<double> times;
    const double cpu = process_cpu_ms();
    for (int i = 0; i < 40; ++i) {
        const auto start = std::chrono::steady_clock::now();
        auto result = tarnwick_core::model::preprocess_image(photo(), 16, 2, 2);
        benchmark::DoNotOptimize(result->flatten_patches.data());
        times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    Timing timing;
    timing.cpu_ms = (process_cpu_ms() - cpu) / 40;
    std::sort(times.begin(), times.end());
    timing.wall_ms = times[times.size() / 2];
    return timing;
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Pillow and our timed runs happen one after the other, after the benchmarks, so they never
    // compete for the machine.
    const Timing pillow = pillow_resize();
    const Timing ours = preprocess();
    std::printf("\n40 runs each      wall median   processor time per run (all threads)\n");
    std::printf("preprocess_image  %8.2f ms   %8.2f ms\n", ours.wall_ms, ours.cpu_ms);
    std::printf("Pillow resize     %8.2f ms   %8.2f ms\n", pillow.wall_ms, pillow.cpu_ms);
    // The ratio is printed only when Pillow gave a wall time. It is ours divided by Pillow's, so
    // 12 ms against 24 ms prints 0.50, and values below 1 mean ours was faster.
    if (pillow.wall_ms > 0) {
        std::printf("ratio             %8.2f      %8.2f\n", ours.wall_ms / pillow.wall_ms, ours.cpu_ms / pillow.cpu_ms);
    }
}
