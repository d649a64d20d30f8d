/*
 * Turns an identifier with underscores into a display label: "filter_cutoff" becomes "Filter
 * Cutoff", and note names such as "c_sharp" become "C#".
 */
#include "kivel/faceplate/labels.hpp"

#include "kivel/json/unicode.hpp"

namespace kivel::faceplate {

std::string humanize_ident(std::string_view ident) {
    if (ident.size() == 7 && ident[0] >= 'a' && ident[0] <= 'g' && ident.ends_with("_sharp")) {
        return std::string{static_cast<char>(ident[0] - 'a' + 'A'), '#'};
    }
    std::string label;
    label.reserve(ident.size() + 4);
    std::size_t start = 0;
    // The bound includes size so that an empty last piece is still visited; empty pieces add
    // nothing, so doubled underscores give one space.
    while (start <= ident.size()) {
        std::size_t end = ident.find('_', start);
        if (end == std::string_view::npos) end = ident.size();
        const std::string_view piece = ident.substr(start, end - start);
        if (!piece.empty()) {
            if (!label.empty()) label += ' ';
            // Cut after a whole UTF-8 character, as its upper case may have another length.
            const std::size_t first = json::decode_utf8(piece, 0).length;
            label += json::to_upper_full(piece.substr(0, first));
            label.append(piece.substr(first));
        }
        start = end + 1;
    }
    // Only underscores, or nothing at all: hand the identifier back unchanged.
    if (label.empty()) return std::string(ident);
    return label;
}

}  // namespace kivel::faceplate
