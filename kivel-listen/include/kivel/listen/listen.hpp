#pragma once
// The listen tool: its input record and schema, clip loading and decoding to WAV, the checks and
// the one hosted request that answers a question about the clips.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "kivel/json/error.hpp"
#include "kivel/json/value.hpp"

namespace kivel::listen {

inline constexpr std::size_t kMaxClipBytes = 2'304'000;
inline constexpr std::size_t kMaxDecodedSamples = 1'152'000;
inline constexpr std::size_t kMaxClips = 16;
inline constexpr std::uint64_t kMaxClipFileBytes = std::uint64_t{64} << 20;

struct ClipInput {
  std::optional<std::string> label;
  std::optional<std::string> path;
  std::optional<std::string> audio_b64;
};

struct ListenInput {
  std::string query;
  std::vector<ClipInput> clips;
  std::optional<std::string> model;
};

struct ListenRequest {
  std::string query;
  std::vector<std::pair<std::string, std::vector<std::uint8_t>>> clips;
  std::optional<std::string> model;
};

struct ListenOutcome {
  std::string answer;
  std::string model;
  std::string backend = "hosted";
};

// A failure's display text (an operating-system failure already carries its context).
struct ListenError {
  std::string text;
};

[[nodiscard]] json::Result<ListenInput> read_listen_input(const json::Value& arguments);
[[nodiscard]] json::Value input_schema();

[[nodiscard]] std::expected<ListenRequest, ListenError> into_request(ListenInput input);
[[nodiscard]] std::expected<std::vector<std::uint8_t>, ListenError> transcode_to_wav(std::string_view label,
                                                                                    std::span<const std::uint8_t> bytes);
[[nodiscard]] std::expected<std::vector<std::uint8_t>, std::string> encode_wav(std::span<const std::int16_t> samples,
                                                                              std::uint32_t rate, std::uint16_t channels);

// Waits of the hosted request; defaults, tests set them short.
struct HttpSettings {
  std::chrono::milliseconds connect{10000};
  std::chrono::milliseconds request{120000};
  std::size_t max_body = std::size_t{16} << 20;
};

// The hosted service's reply body: {"answer", "model"} (or the two as an array), both strings.
[[nodiscard]] std::expected<ListenOutcome, ListenError> read_hosted_response(std::string_view body);
[[nodiscard]] std::expected<ListenOutcome, ListenError> run_listen_audio(ListenRequest request,
                                                                        const HttpSettings& http = {});
// The endpoint for a configured base URL: `<base path>/v1/listen`, query kept.
[[nodiscard]] std::expected<std::string, ListenError> listen_endpoint(std::string_view base_url);
// The request body: {"query", "clips": [{"audio_b64", "label"}], "model"?} in that order.
[[nodiscard]] std::string hosted_request_body(const ListenRequest& request);
[[nodiscard]] json::Value outcome_value(const ListenOutcome& outcome);

}  // namespace kivel::listen
