#pragma once
// The exemplar catalogue: 22 curated patches (9 instruments, 13 effects), each a whole session
// document with a name, search tags and a paragraph on its character, and the operations the
// exemplar tools run on it (lookup by name, the `kivel` spec of a document).
//
// The catalogue is immutable, built once, and lives for the whole process; every text in it is
// static. The documents are the files of exemplars/, embedded byte for byte at build time.
//
// Threads: any thread, without locks.

#include <cstddef>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "kivel/frontier_builder/value_types.hpp"
#include "kivel/json/value.hpp"
#include "kivel/spec/spec.hpp"

namespace kivel::frontier_builder {

inline constexpr std::size_t kExemplarCount = 22;

struct Exemplar {
  std::string_view name;
  // Lower-case words, some with a hyphen or an underscore ("envelope-filter", "ext_in").
  std::span<const std::string_view> tags;
  std::string_view character;
  // The session document as JSON text, lines ending in CR LF.
  std::string_view document;
  ExemplarFamily family = ExemplarFamily::synth;
};

// The 22 records in catalogue order: the order of every listing and the tie order of the search.
[[nodiscard]] std::span<const Exemplar> exemplars();

// "synth" or "fx".
[[nodiscard]] std::string_view family_word(ExemplarFamily family) noexcept;

// The first record whose name has the byte length of the trimmed text and equals it with ASCII
// letters folded; otherwise "no exemplar named '{name}'. Available: {names}" with the name as
// given and every catalogue name.
[[nodiscard]] std::expected<const Exemplar*, std::string> find_exemplar(std::string_view name);

// A copy of the value under `kivel` in the record's document.
[[nodiscard]] std::expected<json::Value, std::string> exemplar_spec_value(const Exemplar& exemplar);

// That value read as a spec (unknown members are skipped by the spec reader).
[[nodiscard]] std::expected<spec::KivelSpec, std::string> decode_exemplar_spec(const Exemplar& exemplar);

}  // namespace kivel::frontier_builder
