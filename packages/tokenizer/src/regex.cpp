#include "regex.hpp"

#include <tarnwick/utf8.hpp>

#include <oniguruma.h>

#include <fmt/format.h>

namespace tarnwick::tokenizer {

namespace {

std::string onig_message(int code, OnigErrorInfo* info) {
    OnigUChar text[ONIG_MAX_ERROR_MESSAGE_LEN];
    const int length = info ? onig_error_code_to_str(text, code, info) : onig_error_code_to_str(text, code);
    return std::string(reinterpret_cast<const char*>(text), length > 0 ? static_cast<std::size_t>(length) : 0);
}

// One match region per thread, reused by every search.
struct RegionHolder {
    OnigRegion* region = onig_region_new();
    ~RegionHolder() { onig_region_free(region, 1); }
};

}  // namespace

void initialize_oniguruma() {
    static const bool initialized = [] {
        OnigEncoding encodings[] = {ONIG_ENCODING_UTF8};
        onig_initialize(encodings, 1);
        return true;
    }();
    (void)initialized;
}

void Regex::Deleter::operator()(void* regex) const { onig_free(static_cast<OnigRegex>(regex)); }

Result<Regex> Regex::compile(std::string_view pattern) {
    initialize_oniguruma();
    OnigRegex regex = nullptr;
    OnigErrorInfo info;
    const auto* begin = reinterpret_cast<const OnigUChar*>(pattern.data());
    const int code = onig_new(&regex, begin, begin + pattern.size(), ONIG_OPTION_NONE, ONIG_ENCODING_UTF8,
                              ONIG_SYNTAX_DEFAULT, &info);
    if (code != ONIG_NORMAL) return Error(fmt::format("invalid regex `{}`: {}", pattern, onig_message(code, &info)));
    return Regex(std::string(pattern), regex);
}

Result<Regex> Regex::literal(std::string_view literal) {
    // The characters that have a meaning in a pattern; a backslash makes each of them literal.
    static constexpr std::string_view kSpecial = "\\.+*?()|[]{}^$#&-~";
    std::string escaped;
    escaped.reserve(literal.size() * 2);
    for (const char ch : literal) {
        if (kSpecial.find(ch) != std::string_view::npos) escaped += '\\';
        escaped += ch;
    }
    return compile(escaped);
}

Result<bool> Regex::search(std::string_view text, std::size_t from, std::size_t& start, std::size_t& end) const {
    static thread_local RegionHolder holder;
    const auto* begin = reinterpret_cast<const OnigUChar*>(text.data());
    const auto* stop = begin + text.size();
    const int at = onig_search(static_cast<OnigRegex>(regex_.get()), begin, stop, begin + from, stop, holder.region,
                               ONIG_OPTION_NONE);
    if (at == ONIG_MISMATCH) return false;
    if (at < 0) return Error(fmt::format("regex `{}` failed: {}", pattern_, onig_message(at, nullptr)));
    start = static_cast<std::size_t>(holder.region->beg[0]);
    end = static_cast<std::size_t>(holder.region->end[0]);
    return true;
}

std::size_t Regex::next_char_length(std::string_view text, std::size_t at) {
    return utf8_sequence_length(static_cast<unsigned char>(text[at]));
}

}  // namespace tarnwick::tokenizer
