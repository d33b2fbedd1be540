#pragma once
// Plain text editing shared by every layer.

#include <string>
#include <string_view>

namespace tarnwick {

// Replaces each occurrence of `from`, left to right and without overlaps, by `to`. An empty
// `from` replaces nothing.
void replace_all(std::string& text, std::string_view from, std::string_view to);

}  // namespace tarnwick
