// Time and peak memory of encoding one 64 MiB prompt with the Qwen3 tokenizer: one long word, and
// ordinary text. Each case runs in a child process of its own, whose peak resident size less that
// of a child that only loads the tokenizer is the encoding's.
//   tokenizer_large_prompt [MiB] [tokenizer.json]

#include "tokenizer_test_support.hpp"

#include <tarnwick/tokenizer/tokenizer.hpp>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;

struct Run {
    bool ok = false;
    double seconds = 0;
    double peak_mib = 0;
    std::size_t ids = 0;
};

// Runs `work` in a child; its time and peak resident size come back through a pipe and wait4.
template <class Work>
Run in_child(Work&& work) {
    int pipe_ends[2];
    if (::pipe(pipe_ends) != 0) return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(pipe_ends[0]);
        Run run = work();
        (void)!::write(pipe_ends[1], &run, sizeof run);
        ::_exit(run.ok ? 0 : 1);
    }
    ::close(pipe_ends[1]);
    Run run;
    if (::read(pipe_ends[0], &run, sizeof run) != static_cast<ssize_t>(sizeof run)) run = {};
    ::close(pipe_ends[0]);
    struct rusage usage {};
    int status = 0;
    ::wait4(pid, &status, 0, &usage);
    run.peak_mib = static_cast<double>(usage.ru_maxrss) / 1024;  // kB
    return run;
}

}  // namespace

int main(int argc, char** argv) {
    const std::size_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 64;
    const auto path = argc > 2 ? std::filesystem::path(argv[2])
                               : std::filesystem::path(TARNWICK_QWEN3_TOKENIZER_DIR) / "tokenizer.json";
    const std::size_t bytes = mib << 20;
    const auto encode = [&](const std::string* text) {
        return [&path, text] {
            Run run;
            auto tokenizer = tarnwick::tokenizer::Tokenizer::from_file(path);
            if (!tokenizer) return run;
            if (!text) {
                run.ok = true;
                return run;
            }
            const auto start = Clock::now();
            const auto ids = tokenizer->encode(*text);
            run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
            run.ok = ids.ok();
            if (ids) run.ids = ids->size();
            else std::fprintf(stderr, "encode failed: %s\n", ids.error().message().c_str());
            return run;
        };
    };
    // The texts are made before the children start, so that each child's peak holds them alike.
    std::string word;
    for (std::size_t i = 0; word.size() < bytes; ++i) word += static_cast<char>('a' + i * 7 % 26);
    const auto corpus = tarnwick::tokenizer::testing::corpus();
    std::string text;
    for (std::size_t round = 0; text.size() < bytes; ++round) {
        for (const auto& sample : corpus) text += sample + " #" + std::to_string(round * 7919 % 100003) + "\n";
    }
    // Cut at a character boundary.
    std::size_t end = bytes;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    text.resize(end);

    const Run loaded = in_child(encode(nullptr));
    if (!loaded.ok) {
        std::fprintf(stderr, "cannot load %s\n", path.c_str());
        return 1;
    }
    std::printf("prompt of %zu MiB; peak of a child that only loads: %.0f MiB\n", mib, loaded.peak_mib);
    const struct {
        const char* name;
        const std::string* text;
    } cases[] = {{"one long word", &word}, {"ordinary text", &text}};
    bool all = true;
    for (const auto& c : cases) {
        const Run run = in_child(encode(c.text));
        all = all && run.ok;
        const double extra = run.peak_mib - loaded.peak_mib;
        std::printf("%-14s %7.2f s  %9zu ids  peak +%6.0f MiB  (%.1f bytes per prompt byte)%s\n", c.name, run.seconds,
                    run.ids, extra, extra * (1 << 20) / static_cast<double>(c.text->size()), run.ok ? "" : "  FAILED");
    }
    return all ? 0 : 1;
}
