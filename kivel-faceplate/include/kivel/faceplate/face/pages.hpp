#pragma once
// The face's four pages, each one primitive built from the frame: sound (macro strip, signal
// rail beside the module rack, modulation region), routing (the topology map and the clicked
// module's detail), matrix (the modulation routes over the modulation region) and global
// (voicing and the output module's controls).

#include <expected>

#include "kivel/design/primitive.hpp"
#include "kivel/faceplate/face/error.hpp"
#include "kivel/faceplate/face/face.hpp"

namespace kivel::faceplate::face {

[[nodiscard]] std::expected<design::PrimitivePtr, FaceError> sound_page(const FaceFrame& frame);
[[nodiscard]] std::expected<design::PrimitivePtr, FaceError> routing_page(const FaceFrame& frame);
[[nodiscard]] std::expected<design::PrimitivePtr, FaceError> matrix_page(const FaceFrame& frame);
[[nodiscard]] std::expected<design::PrimitivePtr, FaceError> global_page(const FaceFrame& frame);

// Region labels and the widget kind they report.
inline constexpr std::uint8_t kRoleRegion = 14;

}  // namespace kivel::faceplate::face
