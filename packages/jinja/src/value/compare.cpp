// Equality and ordering of values.

#include <tarnwick/jinja/value.hpp>

#include <algorithm>
#include <cmath>

namespace tarnwick::jinja {

namespace {

// `is_float` selects `f`, otherwise `i` holds the value; 128 bits hold both the full signed and
// the full unsigned 64-bit range exactly.
struct Number {
    bool is_float;
    __int128 i;
    double f;
};

// A bool becomes 0 or 1, so true equals 1 and 1.0. An Int that does not fit i64 is taken as u64.
std::optional<Number> number_of(const Value& v) {
    switch (v.kind()) {
        case ValueKind::Bool: return Number{false, *v.as_bool() ? 1 : 0, 0};
        case ValueKind::Int: {
            if (const auto i = v.as_i64()) return Number{false, *i, 0};
            return Number{false, static_cast<__int128>(*v.as_u64()), 0};
        }
        case ValueKind::Float: return Number{true, 0, *v.as_f64()};
        default: return std::nullopt;
    }
}

int compare_numbers(const Number& a, const Number& b) {
    // Two integers are compared exactly, even 2^64-1 against -1.
    if (!a.is_float && !b.is_float) return a.i < b.i ? -1 : a.i > b.i ? 1 : 0;
    // With a float involved, both sides become doubles, so large integers round: 2^53+1 compares
    // equal to the float 2^53. NaN yields 0 here.
    const double x = a.is_float ? a.f : static_cast<double>(a.i);
    const double y = b.is_float ? b.f : static_cast<double>(b.i);
    return x < y ? -1 : x > y ? 1 : 0;
}

}  // namespace

bool operator==(const Value& a, const Value& b) noexcept {
    const ValueKind ka = a.kind(), kb = b.kind();
    const auto na = number_of(a), nb = number_of(b);
    if (na && nb) {
        // NaN is never equal, even to itself, which the 0 from compare_numbers would otherwise
        // report.
        if (na->is_float && std::isnan(na->f)) return false;
        if (nb->is_float && std::isnan(nb->f)) return false;
        return compare_numbers(*na, *nb) == 0;
    }
    // Numbers across kinds were handled above; any other pair must be the same kind to be equal.
    if (ka != kb) return false;
    switch (ka) {
        case ValueKind::Undefined:
        case ValueKind::None: return true;
        case ValueKind::String: return *a.as_str() == *b.as_str();
        case ValueKind::Seq: {
            const std::size_t n = a.seq_len();
            if (n != b.seq_len()) return false;
            for (std::size_t i = 0; i < n; ++i) {
                if (!(a.seq_at(i) == b.seq_at(i))) return false;
            }
            return true;
        }
        case ValueKind::Map: {
            // Equal size, and each key's value in `a` equals `b`'s value for that key; the order
            // of entries plays no part.
            if (a.map_len() != b.map_len()) return false;
            for (const auto& [k, v] : a.map_entries()) {
                if (!(b.map_get(k) == v)) return false;
            }
            return true;
        }
        // Objects and callables are compared by what `as_object` and `as_callable` return, not
        // member by member.
        case ValueKind::Object: return a.as_object() == b.as_object();
        case ValueKind::Callable: return a.as_callable() == b.as_callable();
        default: return false;
    }
}

// Returns -1, 0 or 1, or nullopt when the pair has no order. Numbers and bools compare by value,
// strings by bytes, and sequences element by element.
std::optional<int> Value::compare(const Value& a, const Value& b) noexcept {
    const auto na = number_of(a), nb = number_of(b);
    if (na && nb) return compare_numbers(*na, *nb);
    const auto sa = a.as_str(), sb = b.as_str();
    if (sa && sb) {
        const int c = sa->compare(*sb);
        return c < 0 ? -1 : c > 0 ? 1 : 0;
    }
    if (a.is_seq() && b.is_seq()) {
        const std::size_t n = std::min(a.seq_len(), b.seq_len());
        for (std::size_t i = 0; i < n; ++i) {
            // A single incomparable pair of elements makes the whole comparison nullopt.
            const auto c = compare(a.seq_at(i), b.seq_at(i));
            if (!c) return std::nullopt;
            if (*c != 0) return c;
        }
        // With equal prefixes, the shorter sequence comes first: [1, 2] is before [1, 2, 0].
        return a.seq_len() < b.seq_len() ? -1 : a.seq_len() > b.seq_len() ? 1 : 0;
    }
    return std::nullopt;
}

}  // namespace tarnwick::jinja
