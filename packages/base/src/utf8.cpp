/*
 * Validates, repairs and walks UTF-8 byte strings. first_invalid_utf8 skips ASCII runs with
 * skip_ascii and checks each multibyte sequence with sequence_at. is_valid_utf8 and the lossy
 * repair build on it, and the repair writes one U+FFFD for each maximal ill-formed subpart before
 * resuming after it. next_code_point_or_byte decodes a sequence only when its lead and
 * continuation bytes have the right shape, and otherwise yields the lead byte itself.
 */
#include <tarnwick/utf8.hpp>

#include <bit>
#include <cstdint>
#include <cstring>

namespace tarnwick {
namespace {

// The first byte from `p` on that is not ASCII, or `end`; sixteen bytes at a time where it can.
const unsigned char* skip_ascii(const unsigned char* p, const unsigned char* end) {
    if constexpr (std::endian::native == std::endian::little) {
        while (end - p >= 16) {
            std::uint64_t v[2];
            std::memcpy(v, p, 16);
            const std::uint64_t low = v[0] & 0x8080808080808080ull;
            const std::uint64_t high = v[1] & 0x8080808080808080ull;
            if ((low | high) == 0) {
                p += 16;
                continue;
            }
            // On little-endian, byte j of a word holds bits 8j to 8j+7, so trailing zeros divided
            // by 8 give the first byte with bit 7 set. A high byte at index 3 of low gives ctz 31,
            // so the index is 3.
            return p + (low != 0 ? __builtin_ctzll(low) / 8 : 8 + __builtin_ctzll(high) / 8);
        }
    }
    while (p != end && *p < 0x80) ++p;
    return p;
}

// The length of the well-formed sequence at `p`, or minus the length of the maximal subpart of
// the ill-formed one there (the lead byte and the continuation bytes that could still follow it).
long sequence_at(const unsigned char* p, const unsigned char* end) {
    const unsigned char lead = *p;
    if (lead < 0x80) return 1;
    long length = 0;
    // Only the first continuation byte has a narrowed range. E0 needs A0..BF to rule out overlong
    // forms and ED needs 80..9F to rule out surrogates, while F0 and F4 hold four-byte values
    // within U+10000..U+10FFFF. C0, C1, F5 and above, and stray continuations take the -1 branch.
    unsigned char low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return -1;
    }
    long k = 1;
    for (; k < length && k < end - p; ++k) {
        if (p[k] < low || p[k] > high) break;
        low = 0x80;
        high = 0xBF;
    }
    // A bad byte or the end of input at k gives -k: for E6 A8 followed by 'x', k stops at 2, so
    // the two bytes form one subpart.
    return k == length ? length : -k;
}

const unsigned char* bytes_of(std::string_view text) { return reinterpret_cast<const unsigned char*>(text.data()); }

}  // namespace

std::size_t first_invalid_utf8(std::string_view bytes) {
    const unsigned char* const begin = bytes_of(bytes);
    const unsigned char* const end = begin + bytes.size();
    for (const unsigned char* p = skip_ascii(begin, end); p != end; p = skip_ascii(p, end)) {
        const long length = sequence_at(p, end);
        if (length < 0) return static_cast<std::size_t>(p - begin);
        p += length;
    }
    return std::string_view::npos;
}

bool is_valid_utf8(std::string_view bytes) { return first_invalid_utf8(bytes) == std::string_view::npos; }

void append_lossy_utf8(std::string& out, std::string_view bytes) {
    for (;;) {
        const std::size_t bad = first_invalid_utf8(bytes);
        if (bad == std::string_view::npos) break;
        out.append(bytes.substr(0, bad));
        out.append("\xEF\xBF\xBD");
        const unsigned char* const at = bytes_of(bytes) + bad;
        // sequence_at is negative at the invalid position, so its negation is the length of the
        // subpart that the one U+FFFD replaced.
        bytes.remove_prefix(bad + static_cast<std::size_t>(-sequence_at(at, bytes_of(bytes) + bytes.size())));
    }
    out.append(bytes);
}

std::string lossy_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    append_lossy_utf8(out, bytes);
    return out;
}

char32_t next_code_point_or_byte(std::string_view text, std::size_t& i) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const std::size_t length = lead >= 0xC2 && lead <= 0xF4 ? utf8_sequence_length(lead) : 1;
    if (length == 1 || i + length > text.size()) {
        ++i;
        return lead;
    }
    for (std::size_t k = 1; k < length; ++k) {
        if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) {
            ++i;
            return lead;
        }
    }
    return next_code_point(text, i);
}

std::size_t count_code_points(std::string_view text) {
    std::size_t n = 0;
    for (const char ch : text) n += (static_cast<unsigned char>(ch) & 0xC0) != 0x80;
    return n;
}

}  // namespace tarnwick
