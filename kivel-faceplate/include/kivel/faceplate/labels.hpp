#pragma once
// Display labels of snake_case identifiers (option names of choice controls and the like).

#include <string>
#include <string_view>

namespace kivel::faceplate {

// Words split at "_" (empty pieces skipped), joined by single spaces, each word's first
// character in full Unicode upper case (ß gives SS) and the rest kept as written; a one-letter
// note name with "_sharp" becomes the letter and "#" (c_sharp gives C#). An identifier with no
// word in it is returned unchanged.
[[nodiscard]] std::string humanize_ident(std::string_view ident);

}  // namespace kivel::faceplate
