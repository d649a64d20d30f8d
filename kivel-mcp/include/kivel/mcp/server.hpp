#pragma once
// The stdio server: one JSON-RPC message per line on standard input, one worker per request,
// responses and notifications written whole under one lock on standard output, and a watcher
// that tells the client when the set of instance descriptors changed. Every line read gets its
// answer: a line that does not parse or is no request is answered with a JSON-RPC error, a
// reply over the reply bound becomes an error naming its size, and calls to one instance run a
// few at a time in that instance's own bounded queue, so a hung instance holds only its calls.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "kivel/json/parse.hpp"
#include "kivel/json/value.hpp"
#include "kivel/mcp/methods.hpp"

namespace kivel::mcp {

// The one writer of protocol lines. A pipe or socket is written without blocking, so that a
// client that stops reading never holds a writer past `seal`.
class SharedStdout {
public:
  explicit SharedStdout(int fd);
  // Writes the compact text and a line feed as one unit; false when the write failed.
  bool write_json_line(const json::Value& value);
  // The same for a ready text (without its line feed).
  bool write_line(std::string text);
  // Queues a line without waiting: it leaves before any line that a writer starts after this
  // call, written by that writer or by `flush`. The reader answers unreadable lines so, in order.
  void post_line(std::string text);
  // Writes the queued lines; false when a write failed.
  bool flush();
  // Makes every write give up, waits at most `wait` for the one under way, then holds the lock for
  // good, so that nothing more is written while the process ends.
  void seal(std::chrono::milliseconds wait = std::chrono::milliseconds(1500));

private:
  int fd_;
  bool write_posted_locked();
  bool write_locked(std::string_view text);
  std::timed_mutex mutex_;
  std::atomic<bool> sealed_{false};
  std::mutex posted_mutex_;
  std::deque<std::string> posted_;
};

// Reads lines from a descriptor: the line feed and one carriage return before it are removed, a
// last line without a line feed counts, and a line over the bound is skipped whole.
class LineReader {
public:
  enum class Status { line, too_long, end, error };
  LineReader(int fd, std::size_t max_line) : fd_(fd), max_line_(max_line) {}
  Status next(std::string& line);
  // The length in bytes of the last line skipped as too long.
  [[nodiscard]] std::size_t skipped_bytes() const noexcept { return skipped_; }

private:
  bool fill();
  int fd_;
  std::size_t max_line_;
  std::string buffer_;
  std::size_t start_ = 0;
  std::size_t skipped_ = 0;
  bool end_ = false;
  bool failed_ = false;
};

// Calls to one instance (one descriptor) run at most `workers` at a time; up to `queue` more wait
// their turn, and past that a call is refused at once. Other instances and methods are not held.
struct LaneLimits {
  std::size_t workers = 8;
  std::size_t queue = 128;
};

class LanedInstances final : public InstanceService {
public:
  LanedInstances(InstanceService& inner, LaneLimits limits) : inner_(inner), limits_(limits) {}
  std::vector<LiveInstance> list_live_instances() override { return inner_.list_live_instances(); }
  InstanceSurvey survey_instances() override { return inner_.survey_instances(); }
  std::optional<std::string> known_descriptor(const std::string& id) override { return inner_.known_descriptor(id); }
  std::expected<json::Value, std::string> list_instance_tools(const std::string& descriptor,
                                                              const std::string& id) override {
    return inner_.list_instance_tools(descriptor, id);
  }
  std::expected<json::Value, std::string> forward_tool_call(const std::string& descriptor, const std::string& id,
                                                            const std::string& name, json::Value arguments) override;
  std::set<std::string> scan_instance_descriptors() override { return inner_.scan_instance_descriptors(); }
  // Calls waiting for a turn at the instance.
  [[nodiscard]] std::size_t waiting(const std::string& descriptor);

private:
  struct Lane {
    std::size_t running = 0;
    std::size_t waiting = 0;
  };
  InstanceService& inner_;
  LaneLimits limits_;
  std::mutex mutex_;
  std::condition_variable turn_;
  std::map<std::string, Lane> lanes_;
};

// The largest response line: above the largest reply a tool gives in normal use (a 30 s mono
// float WAV at 48 kHz with its spectrogram is about 7.8 MB of base64), below what clients take.
inline constexpr std::size_t kMaxReplyBytes = std::size_t{8} << 20;
// The largest request id served, as compact JSON text. A longer string or number id is refused
// under that id all the same, as long as the reply stays under the reply bound.
inline constexpr std::size_t kMaxIdBytes = 4096;

struct ServerSettings {
  std::chrono::milliseconds watch_period{750};
  // Requests in flight at once; past it a request is answered at once with a busy error.
  std::size_t max_workers = 1024;
  LaneLimits lanes;
  std::size_t max_line = json::kMaxDocumentBytes;
  std::size_t max_reply = kMaxReplyBytes;
};

// What a request line asks for: a job, an error reply to send at once (a line that does not
// parse, or no valid request), or nothing (blank lines, notifications). `non_json` tells the
// caller to log the dropped line.
// A numeric id that the reader keeps as a double (a fraction, an exponent, more digits than 64
// bits hold) is answered with the text the request wrote, in `id_text`; empty where the id
// value's own text is the same.
struct RequestJob {
  std::string method;
  json::Value id;
  std::string id_text;
  std::optional<json::Value> params;
};
struct LineVerdict {
  std::optional<RequestJob> job;
  std::optional<json::Value> reply;
  // The id of `reply` as the request wrote it, as in RequestJob.
  std::string reply_id_text;
  bool non_json = false;
};
[[nodiscard]] LineVerdict read_request_line(std::string_view line);
// The answer to a line skipped as longer than the line bound.
[[nodiscard]] json::Value too_long_line_reply(std::size_t bytes, std::size_t limit);
// The response line's text for the outcome; an answer over `max_reply` bytes becomes an error
// that names its size (a tool result stays a tool result, marked as an error).
[[nodiscard]] std::string bounded_response_text(const json::Value& id, std::expected<json::Value, MethodError> outcome,
                                                std::size_t max_reply, std::string_view id_text = {});
// The compact text of a response line, its id written as `id_text` where that is not empty.
[[nodiscard]] std::string response_text(const json::Value& line, std::string_view id_text);

[[nodiscard]] json::Value response_line(const json::Value& id, std::expected<json::Value, MethodError> outcome);
[[nodiscard]] json::Value list_changed_notification();

// Serves until the end of input; 0 at the end of input, 1 after a read error. Workers still
// running are not waited for: the caller ends the process at once.
int serve_stdio(const Services& services, int in_fd, const std::shared_ptr<SharedStdout>& out,
                const ServerSettings& settings);

}  // namespace kivel::mcp
