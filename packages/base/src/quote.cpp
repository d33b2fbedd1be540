#include <tarnwick/quote.hpp>

#include <fmt/format.h>
#include <utf8proc.h>

namespace tarnwick {
namespace {

// Printable as-is in a debug-quoted string: graphic characters and the plain space, but not
// grapheme extenders, which would join the quote or escape before them.
bool printable(utf8proc_int32_t cp) {
    // The plain space is a space separator (Zs), which the category test below would otherwise
    // escape.
    if (cp == ' ') return true;
    const auto* props = utf8proc_get_property(cp);
    switch (props->category) {
        case UTF8PROC_CATEGORY_CC:
        case UTF8PROC_CATEGORY_CF:
        case UTF8PROC_CATEGORY_CS:
        case UTF8PROC_CATEGORY_CO:
        case UTF8PROC_CATEGORY_CN:
        case UTF8PROC_CATEGORY_ZS:
        case UTF8PROC_CATEGORY_ZL:
        case UTF8PROC_CATEGORY_ZP: return false;
        default: break;
    }
    return props->boundclass != UTF8PROC_BOUNDCLASS_EXTEND;
}

}  // namespace

std::string debug_quote(std::string_view raw) {
    std::string out;
    out.reserve(raw.size() + 2);
    out.push_back('"');
    const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(raw.data());
    std::size_t i = 0;
    while (i < raw.size()) {
        utf8proc_int32_t cp = 0;
        const auto n = utf8proc_iterate(bytes + i, static_cast<utf8proc_ssize_t>(raw.size() - i), &cp);
        // Only one byte is consumed on failure, so the walk picks up again at the next byte: the
        // byte 0xFF followed by "a" gives \xFF and then a.
        if (n <= 0) {
            fmt::format_to(std::back_inserter(out), "\\x{:02X}", static_cast<unsigned>(bytes[i]));
            ++i;
            continue;
        }
        switch (cp) {
            case '\\': out += "\\\\"; break;
            case '"': out += "\\\""; break;
            case '\t': out += "\\t"; break;
            case '\r': out += "\\r"; break;
            case '\n': out += "\\n"; break;
            case '\0': out += "\\0"; break;
            default:
                if (printable(cp)) {
                    // Printable characters are copied straight from the input bytes, not
                    // re-encoded.
                    out.append(raw.substr(i, static_cast<std::size_t>(n)));
                } else {
                    fmt::format_to(std::back_inserter(out), "\\u{{{:x}}}", static_cast<unsigned>(cp));
                }
        }
        i += static_cast<std::size_t>(n);
    }
    out.push_back('"');
    return out;
}

}  // namespace tarnwick
