// A ~200 KB document of the JSON package's own records (texts with escapes and non-ASCII, lists,
// optional and nested records, dynamic values, members no record names) read, skipped and written,
// beside a generic parse and dump of the same bytes.
#include <tarnwick/json/record.hpp>

#include "sample_text.hpp"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

// email is registered with omittable below, while name uses field.
struct Author {
    std::string name;
    std::optional<std::string> email;
};

// Each field maps to a key written by journal_body. The "history" and top-level "index" members
// match no field, so reading must pass over them.
struct Entry {
    std::string title;
    std::string body;
    std::vector<std::string> tags;
    std::optional<Author> author;
    std::optional<std::uint64_t> views;
    std::optional<float> score;
    std::optional<nlohmann::json> attributes;
};

struct Journal {
    std::string name;
    std::vector<Entry> entries;
    bool archived = false;
};

// Only the name: everything else is skipped unread.
struct JournalName {
    std::string name;
};

}  // namespace

namespace tarnwick::json {

template <>
struct Record<Author> {
    static constexpr std::string_view name = "Author";
    // author is written on every entry, as null or as an object, and uses field. attributes is
    // written on only every fourth entry and uses omittable. The body therefore exercises both a
    // key that is present but null and a key that is missing.
    static constexpr auto fields = std::tuple(field("name", &Author::name), omittable("email", &Author::email));
};

template <>
struct Record<Entry> {
    static constexpr std::string_view name = "Entry";
    static constexpr auto fields =
        std::tuple(field("title", &Entry::title), field("body", &Entry::body), field("tags", &Entry::tags),
                   field("author", &Entry::author), field("views", &Entry::views), field("score", &Entry::score),
                   omittable("attributes", &Entry::attributes));
};

template <>
struct Record<Journal> {
    static constexpr std::string_view name = "Journal";
    // archived is always written as false in the body, and it is registered with defaulted.
    static constexpr auto fields = std::tuple(field("name", &Journal::name), field("entries", &Journal::entries),
                                              defaulted("archived", &Journal::archived));
};

template <>
struct Record<JournalName> {
    static constexpr std::string_view name = "JournalName";
    // With a single field, reading JournalName has to step over the whole entries array without
    // building anything from it.
    static constexpr auto fields = std::tuple(field("name", &JournalName::name));
};

}  // namespace tarnwick::json

namespace {

using tarnwick::bench::paragraph;

// Builds nested JSON text. Depth 0 gives a leaf object; each higher level gives an object whose
// keys level_0 to level_2 each hold a subtree built with seed + i. Depth 3 gives 3³ = 27 leaves. A
// leaf's weight is seed % 97 followed by ".25", so seed 100 gives 3.25.
std::string attributes(int depth, int seed) {
    if (depth == 0) {
        return R"({"kind":"leaf","weight":)" + std::to_string(seed % 97) + R"(.25,"flags":[true,false,null]})";
    }
    std::string out = "{";
    for (int i = 0; i < 3; ++i) {
        if (i) out += ',';
        out += "\"level_" + std::to_string(i) + "\":" + attributes(depth - 1, seed + i);
    }
    return out + "}";
}

// Entries are appended until the text reaches 200,000 bytes, so the last entry can push it
// slightly past that. The loop condition only checks the size, which is why i has no bound.
std::string journal_body() {
    std::string body = R"({"name":"bench journal","archived":false,"index":{"by_tag":[1,2,3],"built":"2025-01-01"},)";
    body += R"("entries":[)";
    for (int i = 0; body.size() < 200000; ++i) {
        if (i) body += ',';
        body += R"({"title":")" + paragraph(i, 6) + R"(","body":")" + paragraph(i, 120) + R"(","tags":["a","b",")" +
                std::to_string(i) + R"("],)";
        // Entries whose index is a multiple of three get a null author; the others get an object
        // with both name and email.
        body += i % 3 == 0 ? std::string(R"("author":null,)")
                           : R"("author":{"name":"writer )" + std::to_string(i) + R"(","email":"w@x.org"},)";
        // score is i % 10 followed by ".5", so entry 13 gives 3.5, a value a float holds exactly.
        body += R"("views":)" + std::to_string(i * 1013) + R"(,"score":)" + std::to_string(i % 10) + ".5";
        // attributes appear on every fourth entry and history on every fifth, so entries whose
        // index is a multiple of 20 carry both.
        if (i % 4 == 0) body += R"(,"attributes":)" + attributes(3, i);
        if (i % 5 == 0) body += R"(,"history":[{"at":1700000000,"note":")" + paragraph(i, 10) + R"("}])";
        body += '}';
    }
    return body + "]}";
}

// The document is built once, on first use, outside every timed loop.
const std::string& body() {
    static const std::string text = journal_body();
    return text;
}

// Serves the in-memory body in chunks of at most the reader's capacity, which drives the
// stream-reading path over the same bytes. Once offset_ reaches the end, each read returns 0.
class MemoryStream final : public tarnwick::json::InputStream {
public:
    explicit MemoryStream(std::string_view bytes) : bytes_(bytes) {}
    std::variant<std::size_t, std::string> read(char* buffer, std::size_t capacity) override {
        const std::size_t n = std::min(capacity, bytes_.size() - offset_);
        std::memcpy(buffer, bytes_.data() + offset_, n);
        offset_ += n;
        return n;
    }

private:
    std::string_view bytes_;
    std::size_t offset_ = 0;
};

// Iterations times document size lets Google Benchmark report bytes per second.
void count_bytes(benchmark::State& state, std::size_t size) {
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}

template <class T>
void ReadFromMemory(benchmark::State& state) {
    for (auto _ : state) {
        // The same call reads three targets: the full Journal, JournalName with its one field, and
        // a generic nlohmann::json value.
        auto read = tarnwick::json::read_document<T>(body());
        if (!read) state.SkipWithError(read.error().to_string().c_str());
        benchmark::DoNotOptimize(read);
    }
    count_bytes(state, body().size());
}
BENCHMARK(ReadFromMemory<Journal>)->Name("RecordsFromMemory");
BENCHMARK(ReadFromMemory<JournalName>)->Name("RecordSkippingTheRest");
BENCHMARK(ReadFromMemory<nlohmann::json>)->Name("DynamicFromMemory");

void RecordsFromStream(benchmark::State& state) {
    for (auto _ : state) {
        // The stream and the reader are created inside the loop, so their setup counts in each
        // iteration's time.
        MemoryStream stream(body());
        tarnwick::json::Reader reader(stream);
        auto read = tarnwick::json::read_document<Journal>(reader);
        if (!read) state.SkipWithError(read.error().to_string().c_str());
        benchmark::DoNotOptimize(read);
    }
    count_bytes(state, body().size());
}
BENCHMARK(RecordsFromStream);

void RecordsWritten(benchmark::State& state) {
    // The journal is decoded once before the loop. Throughput is counted from the written size
    // rather than the input size, because the output holds only the members that have fields.
    const Journal journal = tarnwick::json::read_document<Journal>(body()).value();
    std::size_t size = 0;
    for (auto _ : state) {
        std::string out = tarnwick::json::to_json(journal);
        size = out.size();
        benchmark::DoNotOptimize(out);
    }
    count_bytes(state, size);
}
BENCHMARK(RecordsWritten);

void NlohmannParse(benchmark::State& state) {
    for (auto _ : state) {
        // The generic parse of the same bytes is the baseline for the three read benchmarks.
        auto value = nlohmann::json::parse(body());
        benchmark::DoNotOptimize(value);
    }
    count_bytes(state, body().size());
}
BENCHMARK(NlohmannParse);

void NlohmannDump(benchmark::State& state) {
    const auto value = nlohmann::json::parse(body());
    std::size_t size = 0;
    for (auto _ : state) {
        // The dump of the fully parsed document is the baseline for RecordsWritten, counted by the
        // size of its own output.
        std::string out = value.dump();
        size = out.size();
        benchmark::DoNotOptimize(out);
    }
    count_bytes(state, size);
}
BENCHMARK(NlohmannDump);

}  // namespace

BENCHMARK_MAIN();
