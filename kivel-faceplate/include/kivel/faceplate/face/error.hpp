#pragma once
// A frame of the face that cannot be built: the builder found one of its own invariants broken
// (an index it collected outside its list, a key missing from a map it filled). The frame then
// shows no face and sends no action rather than a wrong one.

#include <cstddef>
#include <string>

#include <fmt/format.h>

namespace kivel::faceplate::face {

struct FaceError {
    std::string text;
    [[nodiscard]] const std::string& message() const { return text; }
    bool operator==(const FaceError&) const = default;
};

[[nodiscard]] inline FaceError index_error(std::size_t index, std::size_t len) {
    return {fmt::format("index out of bounds: the len is {} but the index is {}", len, index)};
}
[[nodiscard]] inline FaceError missing_key_error() { return {"no entry found for key"}; }

}  // namespace kivel::faceplate::face
