#pragma once
// The stdio server: one JSON-RPC message per line on standard input, one worker per request,
// responses and notifications written whole under one lock on standard output, and a watcher
// that tells the client when the set of instance descriptors changed.

#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "kivel/json/parse.hpp"
#include "kivel/json/value.hpp"
#include "kivel/mcp/methods.hpp"

namespace kivel::mcp {

// The one writer of protocol lines.
class SharedStdout {
public:
  explicit SharedStdout(int fd) : fd_(fd) {}
  // Writes the compact text and a line feed as one unit; false when the write failed.
  bool write_json_line(const json::Value& value);
  // Takes the lock for good, so that nothing more is written while the process ends.
  void seal();

private:
  int fd_;
  std::mutex mutex_;
};

// Reads lines from a descriptor: the line feed and one carriage return before it are removed, a
// last line without a line feed counts, and a line over the bound is skipped whole.
class LineReader {
public:
  enum class Status { line, too_long, end, error };
  LineReader(int fd, std::size_t max_line) : fd_(fd), max_line_(max_line) {}
  Status next(std::string& line);

private:
  bool fill();
  int fd_;
  std::size_t max_line_;
  std::string buffer_;
  std::size_t start_ = 0;
  bool end_ = false;
  bool failed_ = false;
};

struct ServerSettings {
  std::chrono::milliseconds watch_period{750};
  std::size_t max_workers = 64;
  std::size_t max_line = json::kMaxDocumentBytes;
};

// What a request line asks for; none for blank lines, notifications and noise. `non_json`
// tells the caller to log the dropped line.
struct RequestJob {
  std::string method;
  json::Value id;
  std::optional<json::Value> params;
};
struct LineVerdict {
  std::optional<RequestJob> job;
  bool non_json = false;
};
[[nodiscard]] LineVerdict read_request_line(std::string_view line);

[[nodiscard]] json::Value response_line(const json::Value& id, std::expected<json::Value, MethodError> outcome);
[[nodiscard]] json::Value list_changed_notification();

// Serves until the end of input; 0 at the end of input, 1 after a read error. Workers still
// running are not waited for: the caller ends the process at once.
int serve_stdio(const Services& services, int in_fd, const std::shared_ptr<SharedStdout>& out,
                const ServerSettings& settings);

}  // namespace kivel::mcp
