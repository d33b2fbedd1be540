// Encodes 1 MiB of mixed text with the Qwen3 tokenizer on one thread, then runs the reference
// library on the same text in the same run, and prints both with their ratios.
//   tokenizer_encode [runs] [tokenizer.json]

#include "tokenizer_test_support.hpp"

#include <tarnwick/tokenizer/tokenizer.hpp>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <span>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
namespace support = tarnwick::tokenizer::testing;

// Wall time from `start` to now, in milliseconds, on the steady clock.
double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The test corpus, numbered so that words repeat the way they do in real text but not exactly.
std::string mixed_text(std::size_t bytes) {
    // Whole passes over the corpus are appended, so the text overshoots `bytes` before it is cut;
    // the tag after each sample is round * 7919 % 100003, giving 0, 7919, 15838, ... in successive
    // rounds.
    const std::vector<std::string> corpus = support::corpus();
    std::string text;
    for (std::size_t round = 0; text.size() < bytes; ++round) {
        for (const auto& sample : corpus) {
            text += sample;
            text += " #" + std::to_string(round * 7919 % 100003) + "\n";
        }
    }
    // Cut at a character boundary.
    std::size_t end = bytes;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    // The loop above walks back over continuation bytes (10xxxxxx) until it reaches a lead byte;
    // resizing to that position drops the split character whole, so the text can fall slightly
    // under `bytes`.
    text.resize(end);
    return text;
}

// Fastest time of a series; the callers never pass an empty one.
double best(const std::vector<double>& times) { return *std::min_element(times.begin(), times.end()); }

}  // namespace

int main(int argc, char** argv) {
    // A missing, zero or non-numeric count becomes at least 1, since atoi returns 0 on bad input.
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const auto tokenizer_path = argc > 2 ? std::filesystem::path(argv[2])
                                         : std::filesystem::path(TARNWICK_QWEN3_TOKENIZER_DIR) / "tokenizer.json";
    // 1 << 20 bytes is one MiB.
    const std::string text = mixed_text(1 << 20);
    const auto text_path = std::filesystem::temp_directory_path() / "tarnwick-tokenizer-bench.txt";
    // Written to a file so that the reference program encodes exactly the same bytes.
    std::ofstream(text_path, std::ios::binary) << text;

    std::vector<double> loads, encodes, decodes;
    std::vector<std::uint32_t> ids;
    std::size_t decoded_bytes = 0;
    // Each pass times a fresh load; only the tokenizer from the last pass goes on to the encode
    // and decode timings.
    for (int i = 0; i < runs; ++i) {
        const auto start = Clock::now();
        auto tokenizer = tarnwick::tokenizer::Tokenizer::from_file(tokenizer_path);
        loads.push_back(ms_since(start));
        if (!tokenizer) {
            std::cerr << "load failed: " << tokenizer.error().message() << "\n";
            return 1;
        }
        if (i + 1 < runs) continue;
        for (int k = 0; k < runs; ++k) {
            const auto encode_start = Clock::now();
            auto encoded = tokenizer->encode(text);
            encodes.push_back(ms_since(encode_start));
            if (!encoded) {
                std::cerr << "encode failed: " << encoded.error().message() << "\n";
                return 1;
            }
            // Keeps the ids from the last encode, which are used for the decode loop and the
            // comparison.
            ids = std::move(encoded).value();
        }
        // The generation loop's use: every id decoded alone.
        for (int k = 0; k < runs; ++k) {
            // Reset on each pass, so the printed byte count covers one pass; a failed decode adds
            // zero.
            decoded_bytes = 0;
            const auto decode_start = Clock::now();
            for (const std::uint32_t id : ids) {
                auto piece = tokenizer->decode(std::span(&id, 1), true);
                decoded_bytes += piece ? piece->size() : 0;
            }
            decodes.push_back(ms_since(decode_start));
        }
    }

    const auto answer_path = std::filesystem::temp_directory_path() / "tarnwick-tokenizer-bench.json";
    // Each path is wrapped in single quotes for the shell, and the reference's standard output is
    // redirected into the JSON answer file.
    const std::string command = "'" + support::node_program().string() +
                                "' '" TARNWICK_TOKENIZER_REFERENCE_SCRIPT "' '" +
                                support::reference_modules().string() + "' '" + tokenizer_path.string() + "' '" +
                                text_path.string() + "' " + std::to_string(runs) + " > '" + answer_path.string() + "'";
    if (std::system(command.c_str()) != 0) {
        std::cerr << "the reference run failed: " << command << "\n";
        return 1;
    }
    // The answer holds the per-run load and encode times and the reference's ids, which must match
    // ours element by element.
    const auto reference = nlohmann::json::parse(support::read_file(answer_path));
    const double reference_load = best(reference["load_ms"].get<std::vector<double>>());
    const double reference_encode = best(reference["encode_ms"].get<std::vector<double>>());
    const bool same_ids = reference["ids"].get<std::vector<std::uint32_t>>() == ids;

    // Close to 1.0, because the text was cut to at most one MiB.
    const double mib = static_cast<double>(text.size()) / (1 << 20);
    std::printf("text: %zu bytes, %zu tokens, ids %s the reference's\n", text.size(), ids.size(),
                same_ids ? "equal to" : "DIFFERENT FROM");
    std::printf("load   (best of %d): tarnwick %8.1f ms   reference %8.1f ms   speed-up %.2fx\n", runs, best(loads),
                reference_load, reference_load / best(loads));
    // MiB/s divides the size by the best time in seconds; a speed-up above 1 means this tokenizer
    // was faster than the reference.
    std::printf(
        "encode (best of %d): tarnwick %8.1f ms (%6.2f MiB/s)   reference %8.1f ms (%6.2f MiB/s)   speed-up %.2fx\n",
        runs, best(encodes), mib / (best(encodes) / 1000), reference_encode, mib / (reference_encode / 1000),
        reference_encode / best(encodes));
    // Best pass time converted to nanoseconds, divided by the id count; for example, 50 ms over
    // 250000 ids gives 200 ns per id.
    std::printf("decode one id at a time (best of %d): %.1f ns per id (%zu bytes of pieces)\n", runs,
                best(decodes) * 1e6 / static_cast<double>(ids.size()), decoded_bytes);
    // Exit status 2 marks ids that differ from the reference, as distinct from the status 1
    // returned on load, encode or reference-run failure.
    return same_ids ? 0 : 2;
}
