// Any bytes as a tokenizer.json and a text: loading ends with a tokenizer or an error, and encoding
// and decoding with it end with a result or an error, the same on a second call, and never crash,
// leak, run out of stack or ask for memory beyond the tokenizer's limits.
//
// Input: the file, then the bytes FF FF, then the text (neither byte is in UTF-8); without them the
// text is a fixed sentence, so that a tokenizer.json alone is a seed. The file may
// start with 0x01, two bytes of count and "prefix FE opening FE middle FE closing FE suffix": the
// file is then the prefix, count openings, the middle, count closings and the suffix, so that
// deep nesting is one small input away.
#include <tarnwick/tokenizer/tokenizer.hpp>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

void require(bool condition) {
    if (!condition) std::abort();
}

std::string file_of(std::string_view bytes) {
    if (bytes.size() < 3 || bytes[0] != '\x01') return std::string(bytes);
    const std::size_t count =
        (static_cast<std::size_t>(static_cast<unsigned char>(bytes[1])) << 8 | static_cast<unsigned char>(bytes[2])) %
        20000;
    bytes.remove_prefix(3);
    std::string_view parts[5];  // prefix, opening, middle, closing, suffix
    for (std::string_view& part : parts) {
        const std::size_t end = bytes.find('\xfe');
        part = bytes.substr(0, end);
        bytes.remove_prefix(end == std::string_view::npos ? bytes.size() : end + 1);
    }
    // Large repeats only of small parts: the input stays a few MiB at most.
    if ((parts[1].size() + parts[3].size()) * count > (4u << 20)) return std::string(parts[2]);
    std::string file(parts[0]);
    for (std::size_t i = 0; i < count; ++i) file += parts[1];
    file += parts[2];
    for (std::size_t i = 0; i < count; ++i) file += parts[3];
    file += parts[4];
    return file;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t split = input.find("\xff\xff");
    const std::string file = file_of(input.substr(0, split));
    const std::string_view text =
        split == std::string_view::npos ? "Hello, world! It's 5 o'clock; I'm in." : input.substr(split + 2);

    auto tokenizer = tarnwick::tokenizer::Tokenizer::from_json(file);
    if (!tokenizer) {
        require(!tokenizer.error().message().empty());
        return 0;
    }
    const auto first = tokenizer->encode(text);
    const auto second = tokenizer->encode(text);
    require(first.ok() == second.ok());
    if (!first) {
        require(first.error().message() == second.error().message());
        return 0;
    }
    require(*first == *second);
    for (const bool skip : {false, true}) {
        const auto decoded = tokenizer->decode(*first, skip);
        const auto again = tokenizer->decode(*first, skip);
        require(decoded.ok() == again.ok());
        if (decoded) require(*decoded == *again);
    }
    return 0;
}
