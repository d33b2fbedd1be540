#include <tarnwick/text.hpp>

namespace tarnwick {

void replace_all(std::string& text, std::string_view from, std::string_view to) {
    if (from.empty()) return;
    std::size_t at = text.find(from);
    // Most texts hold nothing to replace: they are left without a copy.
    if (at == std::string::npos) return;
    std::string out;
    out.reserve(text.size());
    std::size_t last = 0;
    for (; at != std::string::npos; at = text.find(from, last)) {
        out.append(text, last, at - last);
        out += to;
        last = at + from.size();
    }
    out.append(text, last, std::string::npos);
    text.swap(out);
}

}  // namespace tarnwick
