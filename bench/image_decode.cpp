// Decoding one photo-like 1920 x 1080 image per format: ours, stb_image for the formats it used to
// decode here (PNG, JPEG, GIF), and Pillow's decode of the same files in the same run (timed by
// image_decode_pillow.py, which also writes the files).
//   bench_image_decode [google benchmark flags]

#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_STATIC
#define STBI_NO_STDIO
#define STBI_ONLY_PNG
#define STBI_ONLY_JPEG
#define STBI_ONLY_GIF
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#include <stb/stb_image.h>
#pragma GCC diagnostic pop

#include <tarnwick/image/decode.hpp>

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The folder name holds the process id, so two runs at the same time use different folders. The
// static builds the path once, and every caller gets the same path.
const fs::path& folder() {
    static const fs::path path = fs::temp_directory_path() / ("tarnwick_bench_decode_" + std::to_string(::getpid()));
    return path;
}

// Writes the files and returns Pillow's median decode time per file.
std::map<std::string, double> pillow_times() {
    // The Pillow script gets the folder as its only argument, writes the image files there and
    // prints one "name milliseconds" pair per file. Reading stops at the first pair that fails to
    // parse. If the process cannot start, the map stays empty.
    const std::string command = std::string(TARNWICK_PYTHON) + " " + TARNWICK_PILLOW_SCRIPT + " " + folder().string();
    std::map<std::string, double> times;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char name[256];
        double ms = 0;
        while (std::fscanf(pipe, "%255s %lf", name, &ms) == 2) times[name] = ms;
        pclose(pipe);
    }
    return times;
}

// Reads a whole file into memory. A missing file gives an empty vector here, not an error.
std::vector<std::uint8_t> read(const std::string& name) {
    std::ifstream in(folder() / name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Each iteration decodes the same bytes already in memory, so file reading stays outside the
// timing. The first failure skips the benchmark with the decoder's message and leaves the loop.
void BM_Decode(benchmark::State& state, std::string name) {
    const auto bytes = read(name);
    for (auto _ : state) {
        auto image = tarnwick::image::load_from_memory(bytes);
        if (!image.ok()) {
            state.SkipWithError(image.error().message().c_str());
            break;
        }
        benchmark::DoNotOptimize(image->width());
    }
}

// A requested channel count of 0 keeps the file's own channel count. The pixels are freed inside
// the loop, so memory does not grow across iterations.
void BM_StbDecode(benchmark::State& state, std::string name) {
    const auto bytes = read(name);
    for (auto _ : state) {
        int w = 0, h = 0, n = 0;
        stbi_uc* pixels = stbi_load_from_memory(bytes.data(), int(bytes.size()), &w, &h, &n, 0);
        if (!pixels) {
            state.SkipWithError("stb failed");
            break;
        }
        benchmark::DoNotOptimize(pixels);
        stbi_image_free(pixels);
    }
}

}  // namespace

int main(int argc, char** argv) {
    // The Pillow script must run first because it creates the files. Each name it reports becomes
    // one decode benchmark, and names ending exactly in .png, .jpg or .gif also get an stb
    // benchmark. Any other spelling, such as .jpeg or upper case, gets none.
    const auto pillow = pillow_times();
    if (pillow.empty()) {
        std::fprintf(stderr, "the Pillow script wrote no files\n");
        return 1;
    }
    for (const auto& [name, ms] : pillow) {
        benchmark::RegisterBenchmark(("decode/" + name).c_str(), BM_Decode, name)->Unit(benchmark::kMillisecond);
        const std::string ext = fs::path(name).extension().string();
        if (ext == ".png" || ext == ".jpg" || ext == ".gif") {
            benchmark::RegisterBenchmark(("stb/" + name).c_str(), BM_StbDecode, name)->Unit(benchmark::kMillisecond);
        }
    }
    // The benchmarks are registered before Initialize parses the flags, so filters apply to them.
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::printf("\nPillow (open + load, median)\n");
    for (const auto& [name, ms] : pillow) std::printf("  %-24s %8.2f ms\n", name.c_str(), ms);
    // The folder is removed only after the Pillow table has been printed.
    fs::remove_all(folder());
}
