#pragma once
// Logging a failure that repeats every frame once per distinct text.
//
//   log_once({Level::error, "kivel_faceplate", "face not drawn", {{"reason", why}}}, why);

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string_view>
#include <unordered_set>

#include "kivel/observability/log.hpp"

namespace kivel::observability {

// The texts seen so far, as 64-bit hashes so that long texts cost little. Past `capacity`
// distinct texts no new text counts as first: a flood of new texts is dropped rather than
// repeated. Safe to share between threads.
class SeenTexts {
public:
  static constexpr std::size_t kDefaultCapacity = 4096;
  explicit SeenTexts(std::size_t capacity = kDefaultCapacity) : capacity_(capacity) {}

  enum class Verdict : std::uint8_t { first, seen, full };
  // `first` once per distinct text; `seen` for a repeat; `full` for a new text past the capacity.
  [[nodiscard]] Verdict offer(std::string_view text);
  [[nodiscard]] std::size_t size() const;

private:
  mutable std::mutex mutex_;
  std::unordered_set<std::uint64_t> hashes_;
  std::size_t capacity_;
  bool full_noted_ = false;
  friend void log_once(SeenTexts&, const LogRecord&, std::string_view) noexcept;
};

// Writes `record` the first time `key` is offered to `seen` (the process-wide table when none is
// given); once the table is full, one warning says so and further new texts are not written.
void log_once(SeenTexts& seen, const LogRecord& record, std::string_view key) noexcept;
void log_once(const LogRecord& record, std::string_view key) noexcept;

}  // namespace kivel::observability
