#pragma once
// The framework's saved state: a JSON document {"version": text, "params": {id: plain value},
// "fields": {key: text}}, and the stream loops that carry it through the host's streams.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <string>
#include <string_view>

#include "kivel/clap/abi.hpp"

namespace kivel::clap {

// A state stream past this is refused: a session of up to 64 MiB is up to 256 MiB of field text.
inline constexpr std::size_t kMaxStateBytes = std::size_t{512} << 20;

struct StateDocument {
  std::string version;
  std::map<std::string, double> params;
  std::map<std::string, std::string> fields;
};

struct StateError {
  std::string message_text;
  [[nodiscard]] const std::string& message() const { return message_text; }
};

[[nodiscard]] std::string write_state_document(const StateDocument& doc);
// A document whose members have the wrong kinds is refused whole, so a bad state changes nothing.
[[nodiscard]] std::expected<StateDocument, StateError> read_state_document(std::string_view text);

// Reads the whole stream, looping over short reads; over `max_bytes` is an error.
[[nodiscard]] std::expected<std::string, StateError> read_stream(const ClapIStream* stream,
                                                                 std::size_t max_bytes = kMaxStateBytes);
// Writes every byte, looping over short writes; false when the stream fails or stalls.
[[nodiscard]] bool write_stream(const ClapOStream* stream, std::string_view bytes);

}  // namespace kivel::clap
