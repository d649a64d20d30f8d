#include "kivel/mcp/server.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <semaphore>
#include <set>
#include <thread>

#include <fmt/format.h>

#include "kivel/json/unicode.hpp"
#include "kivel/json/write.hpp"
#include "kivel/observability/log.hpp"
#include "kivel/observability/observability.hpp"
#include "published_texts.hpp"

namespace kivel::mcp {
namespace {

constexpr std::string_view kLogTarget = "kivel_mcp::server";
constexpr std::int64_t kParseError = -32700;
constexpr std::int64_t kInvalidRequest = -32600;
constexpr std::int64_t kInternalError = -32603;

// Requests in flight; a full set makes the reader wait.
class WorkerSlots {
public:
  explicit WorkerSlots(std::size_t n) : slots_(static_cast<std::ptrdiff_t>(n)) {}
  bool try_acquire() { return slots_.try_acquire(); }
  void release() { slots_.release(); }

private:
  std::counting_semaphore<65536> slots_;
};

json::Value error_line(json::Value id, std::int64_t code, std::string message) {
  return response_line(id, std::unexpected(MethodError{code, std::move(message)}));
}

void serve_request(const Services& services, const RequestJob& job, SharedStdout& out, std::size_t max_reply) {
  observability::guarded_void([&] {
    const json::Value* params = job.params ? &*job.params : nullptr;
    (void)out.write_line(
        bounded_response_text(job.id, dispatch_method(services, job.method, params), max_reply, job.id_text));
  });
}

void watch_instances(const Services& services, std::shared_ptr<SharedStdout> out,
                     std::chrono::milliseconds period) {
  observability::guarded_void([&] {
    std::set<std::string> previous = services.instances->scan_instance_descriptors();
    for (;;) {
      std::this_thread::sleep_for(period);
      std::set<std::string> now = services.instances->scan_instance_descriptors();
      if (now == previous) continue;
      previous = std::move(now);
      if (!out->write_json_line(list_changed_notification())) return;
    }
  });
}

bool pipe_or_socket(int fd) {
  struct stat st{};
  return ::fstat(fd, &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode));
}

std::string size_text(std::size_t bytes) {
  return fmt::format("{} bytes ({:.1f} MiB)", bytes, static_cast<double>(bytes) / (1024.0 * 1024.0));
}

bool has_audio_item(const json::Value& result) {
  const json::Object* o = result.if_object();
  const json::Value* content = o != nullptr ? o->find("content") : nullptr;
  if (content == nullptr || !content->is_array()) return false;
  for (const json::Value& item : *content->if_array()) {
    const json::Object* i = item.if_object();
    const json::Value* type = i != nullptr ? i->find("type") : nullptr;
    if (type != nullptr && type->is_string() && *type->if_string() == "audio") return true;
  }
  return false;
}

}  // namespace

SharedStdout::SharedStdout(int fd) : fd_(fd) {
  // Only a pipe or socket: a terminal's flags are shared with the shell that started us.
  if (pipe_or_socket(fd)) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) (void)::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  }
}

namespace {

// The next moment a blocked writer looks at the seal again. A system-clock deadline: libstdc++
// turns it into pthread_mutex_timedlock, which ThreadSanitizer follows, where a steady-clock
// wait becomes pthread_mutex_clocklock, which it does not see and reports as a bad unlock.
std::chrono::system_clock::time_point lock_deadline() {
  return std::chrono::system_clock::now() + std::chrono::milliseconds(100);
}

}  // namespace

bool SharedStdout::write_json_line(const json::Value& value) { return write_line(json::to_text(value)); }

bool SharedStdout::write_line(std::string text) {
  text.push_back('\n');
  std::unique_lock lock(mutex_, std::defer_lock);
  while (!lock.try_lock_until(lock_deadline())) {
    if (sealed_.load(std::memory_order_relaxed)) return false;
  }
  if (!write_posted_locked()) return false;
  return write_locked(text);
}

void SharedStdout::post_line(std::string text) {
  text.push_back('\n');
  std::lock_guard lock(posted_mutex_);
  posted_.push_back(std::move(text));
}

bool SharedStdout::flush() {
  std::unique_lock lock(mutex_, std::defer_lock);
  while (!lock.try_lock_until(lock_deadline())) {
    if (sealed_.load(std::memory_order_relaxed)) return false;
  }
  return write_posted_locked();
}

bool SharedStdout::write_posted_locked() {
  for (;;) {
    std::string next;
    {
      std::lock_guard lock(posted_mutex_);
      if (posted_.empty()) return true;
      next = std::move(posted_.front());
      posted_.pop_front();
    }
    if (!write_locked(next)) return false;
  }
}

bool SharedStdout::write_locked(std::string_view rest) {
  while (!rest.empty()) {
    if (sealed_.load(std::memory_order_relaxed)) return false;
    const ssize_t n = ::write(fd_, rest.data(), rest.size());
    if (n >= 0) {
      rest.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
    pollfd p{fd_, POLLOUT, 0};
    (void)::poll(&p, 1, 100);
  }
  return true;
}

void SharedStdout::seal(std::chrono::milliseconds wait) {
  sealed_.store(true, std::memory_order_relaxed);
  // A writer notices within one poll period; one that does not is left holding the lock.
  (void)mutex_.try_lock_for(wait);
}

bool LineReader::fill() {
  if (end_ || failed_) return false;
  if (start_ > 0 && start_ >= buffer_.size() / 2) {
    buffer_.erase(0, start_);
    start_ = 0;
  }
  const std::size_t old = buffer_.size();
  buffer_.resize(old + 65536);
  for (;;) {
    const ssize_t n = ::read(fd_, buffer_.data() + old, 65536);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      failed_ = true;
      buffer_.resize(old);
      return false;
    }
    buffer_.resize(old + static_cast<std::size_t>(n));
    if (n == 0) end_ = true;
    return n > 0;
  }
}

LineReader::Status LineReader::next(std::string& line) {
  bool skipping = false;
  // Bytes of the skipped line already dropped.
  std::size_t dropped = 0;
  // Bytes after start_ already searched; fill() may move the held bytes, so this stays relative.
  std::size_t searched = 0;
  for (;;) {
    const std::size_t nl = buffer_.find('\n', start_ + searched);
    if (nl != std::string::npos) {
      if (skipping || nl - start_ > max_line_ + 1) {
        skipped_ = dropped + (nl - start_);
        start_ = nl + 1;
        return Status::too_long;
      }
      std::size_t len = nl - start_;
      if (len > 0 && buffer_[start_ + len - 1] == '\r') --len;
      line.assign(buffer_, start_, len);
      start_ = nl + 1;
      return Status::line;
    }
    if (buffer_.size() - start_ > max_line_ + 1) {
      // Over the bound: drop what is held and skip to the next line feed.
      skipping = true;
      dropped += buffer_.size() - start_;
      buffer_.clear();
      start_ = 0;
    }
    searched = buffer_.size() - start_;
    if (!fill()) {
      if (failed_) return Status::error;
      if (skipping) {
        skipped_ = dropped + (buffer_.size() - start_);
        buffer_.clear();
        start_ = 0;
        return Status::too_long;
      }
      if (start_ < buffer_.size()) {
        line.assign(buffer_, start_, std::string::npos);
        start_ = buffer_.size();
        return Status::line;
      }
      return Status::end;
    }
  }
}

std::expected<json::Value, std::string> LanedInstances::forward_tool_call(const std::string& descriptor,
                                                                          const std::string& id,
                                                                          const std::string& name,
                                                                          json::Value arguments) {
  {
    std::unique_lock lock(mutex_);
    Lane& lane = lanes_[descriptor];
    if (lane.running >= limits_.workers) {
      if (lane.waiting >= limits_.queue) {
        return std::unexpected(fmt::format(
            "instance {} is busy: {} calls are running and {} are waiting for it; retry once some have been answered",
            id, lane.running, lane.waiting));
      }
      ++lane.waiting;
      turn_.wait(lock, [&] { return lane.running < limits_.workers; });
      --lane.waiting;
    }
    ++lane.running;
  }
  auto outcome = inner_.forward_tool_call(descriptor, id, name, std::move(arguments));
  {
    std::lock_guard lock(mutex_);
    Lane& lane = lanes_[descriptor];
    --lane.running;
    if (lane.running == 0 && lane.waiting == 0) lanes_.erase(descriptor);
  }
  turn_.notify_all();
  return outcome;
}

std::size_t LanedInstances::waiting(const std::string& descriptor) {
  std::lock_guard lock(mutex_);
  const auto it = lanes_.find(descriptor);
  return it == lanes_.end() ? 0 : it->second.waiting;
}

namespace {

constexpr std::int64_t kInvalidParams = -32602;

bool blank(char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }

std::size_t skip_blanks(std::string_view text, std::size_t i) {
  while (i < text.size() && blank(text[i])) ++i;
  return i;
}

// The end of the JSON value that starts at `i`, found without building it and without
// recursion: strings are skipped whole and brackets matched on a stack of their own. None when
// the value is cut short or its brackets do not match.
std::optional<std::size_t> value_end(std::string_view text, std::size_t i) {
  std::string open;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '"') {
      for (++i; i < text.size() && text[i] != '"'; i += text[i] == '\\' ? 2 : 1) {
      }
      if (i >= text.size()) return std::nullopt;
      ++i;
    } else if (c == '[' || c == '{') {
      open.push_back(c == '[' ? ']' : '}');
      ++i;
    } else if (c == ']' || c == '}') {
      if (open.empty()) return i;  // the enclosing object's end closes a scalar
      if (open.back() != c) return std::nullopt;
      open.pop_back();
      ++i;
    } else if (open.empty() && (c == ',' || c == ':' || blank(c))) {
      return i;
    } else {
      ++i;
    }
    if (open.empty() && (c == '"' || c == ']' || c == '}')) return i;
  }
  if (!open.empty()) return std::nullopt;
  return i;
}

// The members of a top-level object, each value as its text, read without parsing the values.
// None when the text is no object of that shape.
std::optional<std::vector<std::pair<std::string, std::string_view>>> envelope_members(std::string_view text) {
  std::vector<std::pair<std::string, std::string_view>> members;
  std::size_t i = skip_blanks(text, 0);
  if (i >= text.size() || text[i] != '{') return std::nullopt;
  i = skip_blanks(text, i + 1);
  if (i < text.size() && text[i] == '}') return skip_blanks(text, i + 1) == text.size() ? std::optional(members) : std::nullopt;
  for (;;) {
    if (i >= text.size() || text[i] != '"') return std::nullopt;
    const auto key_end = value_end(text, i);
    if (!key_end) return std::nullopt;
    auto key = json::parse(text.substr(i, *key_end - i));
    if (!key || !key->is_string()) return std::nullopt;
    i = skip_blanks(text, *key_end);
    if (i >= text.size() || text[i] != ':') return std::nullopt;
    i = skip_blanks(text, i + 1);
    const auto end = value_end(text, i);
    if (!end || *end == i) return std::nullopt;
    members.emplace_back(std::move(*key->if_string()), text.substr(i, *end - i));
    i = skip_blanks(text, *end);
    if (i < text.size() && text[i] == ',') {
      i = skip_blanks(text, i + 1);
      continue;
    }
    if (i >= text.size() || text[i] != '}') return std::nullopt;
    if (skip_blanks(text, i + 1) != text.size()) return std::nullopt;
    return members;
  }
}

// A request whose document nests past the reader's depth bound: its envelope is read member by
// member, each member under the usual bound, so that the answer can carry the id. The member
// that is too deep is named in `deep`. None when the envelope does not read either.
std::optional<json::Object> shallow_request(std::string_view line, std::string& deep) {
  auto members = envelope_members(line);
  if (!members) return std::nullopt;
  json::Object o;
  for (auto& [key, text] : *members) {
    auto value = json::parse(text);
    if (value) {
      o.insert(key, std::move(*value));
    } else if (value.error().code == json::ParseErrorCode::recursion_limit_exceeded) {
      if (deep.empty()) deep = key;
      o.erase(key);
    } else {
      return std::nullopt;
    }
  }
  return o;
}

std::string depth_text() { return fmt::format("nested deeper than {} levels", json::kMaxDepth); }

// Whether a refusal can carry the id: a string or a number whose error reply stays under the
// reply bound (the rest of an error reply is well under 1 KiB).
bool echoable_id(const json::Value& id, std::size_t id_bytes) {
  return (id.is_string() || id.is_number()) && id_bytes + 1024 <= kMaxReplyBytes;
}

// The text of the envelope's id member as the request wrote it (the last of repeated ids, as the
// reader keeps it); none when the envelope does not read or has no id.
std::optional<std::string_view> envelope_id_text(std::string_view line) {
  auto members = envelope_members(line);
  if (!members) return std::nullopt;
  std::optional<std::string_view> text;
  for (const auto& [key, value] : *members) {
    if (key == "id") text = value;
  }
  return text;
}

// The id as a reply writes it: a number the reader keeps as a double (a fraction, an exponent,
// or more digits than 64 bits hold) goes back as the digits the request wrote; empty where the
// value's own text serves.
std::string number_text(const json::Value& id, std::string_view line) {
  if (!id.is_float()) return {};
  const auto text = envelope_id_text(line);
  return text ? std::string(*text) : std::string();
}

std::size_t id_bytes(const json::Value& id, const std::string& text) {
  return text.empty() ? json::to_text(id).size() : text.size();
}

// The id of a request whose line the reader refused for a bound (too deep, too many values) or
// for a number or escape that does not read: the envelope is read without its values and the id
// alone parsed, so that the refusal can carry it, a number as it was written. None when the
// envelope does not read or the id cannot be echoed.
struct EchoedId {
  json::Value value;
  std::string text;
};
std::optional<EchoedId> envelope_id(std::string_view line) {
  const auto text = envelope_id_text(line);
  if (!text) return std::nullopt;
  auto id = json::parse(*text);
  if (!id) return std::nullopt;
  EchoedId echo{std::move(*id), {}};
  if (echo.value.is_number()) echo.text = std::string(*text);
  if (!echoable_id(echo.value, id_bytes(echo.value, echo.text))) return std::nullopt;
  return echo;
}

// Failures that leave the envelope readable: a reader's bound, or a number or escape inside a
// value that does not read (1e400, a lone surrogate).
bool envelope_error(json::ParseErrorCode code) {
  using C = json::ParseErrorCode;
  switch (code) {
    case C::recursion_limit_exceeded:
    case C::too_many_values:
    case C::document_too_large:
    case C::invalid_number:
    case C::number_out_of_range:
    case C::invalid_escape:
    case C::invalid_unicode_code_point:
    case C::lone_leading_surrogate_in_hex_escape:
    case C::unexpected_end_of_hex_escape: return true;
    default: return false;
  }
}

LineVerdict request_verdict(json::Object& o, const std::string& deep, std::string_view line) {
  LineVerdict verdict;
  json::Value* id = o.find("id");
  const json::Value* method = o.find("method");
  const bool method_text = method != nullptr && method->is_string();
  if (id == nullptr && deep != "id") {
    // A notification is an object with a method and no id; anything else is no request at all.
    if (!method_text) {
      verdict.reply = error_line(json::Value(), kInvalidRequest, "Invalid Request: not a JSON-RPC request object");
    }
    return verdict;
  }
  if (id == nullptr) {
    verdict.reply = error_line(json::Value(), kInvalidRequest, "Invalid Request: the id is " + depth_text());
    return verdict;
  }
  std::string id_text = number_text(*id, line);
  if (const std::size_t bytes = id_bytes(*id, id_text); bytes > kMaxIdBytes) {
    // Refused under its own id where the answer can carry it, so that the client's wait ends.
    const bool echoed = echoable_id(*id, bytes);
    verdict.reply = error_line(echoed ? id->clone() : json::Value(), kInvalidRequest,
                               fmt::format("Invalid Request: the id is {} bytes of JSON, over the limit of {} bytes",
                                           bytes, kMaxIdBytes));
    if (echoed) verdict.reply_id_text = std::move(id_text);
    return verdict;
  }
  if (!id->is_string() && !id->is_number() && !id->is_null()) {
    verdict.reply = error_line(json::Value(), kInvalidRequest,
                               "Invalid Request: the id must be a string, a number or null");
    return verdict;
  }
  const auto refuse = [&](std::int64_t code, std::string message) {
    verdict.reply = error_line(id->clone(), code, std::move(message));
    verdict.reply_id_text = std::move(id_text);
    return verdict;
  };
  // A request without `jsonrpc` is answered like one with it; another version is not ours.
  if (const json::Value* version = o.find("jsonrpc"); version != nullptr || deep == "jsonrpc") {
    if (version == nullptr || !version->is_string() || *version->if_string() != "2.0") {
      return refuse(kInvalidRequest, "Invalid Request: `jsonrpc` must be \"2.0\"");
    }
  }
  if (!method_text) {
    return refuse(kInvalidRequest, method == nullptr && deep != "method" ? "Invalid Request: the method is missing"
                                                                         : "Invalid Request: the method must be a string");
  }
  if (deep == "params") return refuse(kInvalidParams, "Invalid params: the params are " + depth_text());
  if (!deep.empty()) return refuse(kInvalidRequest, fmt::format("Invalid Request: `{}` is {}", deep, depth_text()));
  RequestJob job;
  job.id = std::move(*id);
  job.id_text = std::move(id_text);
  job.method = *method->if_string();
  if (json::Value* p = o.find("params")) job.params = std::move(*p);
  verdict.job = std::move(job);
  return verdict;
}

}  // namespace

LineVerdict read_request_line(std::string_view line) {
  LineVerdict verdict;
  if (!json::is_valid_utf8(line)) {
    verdict.non_json = true;
    verdict.reply = error_line(json::Value(), kParseError, "Parse error: the line is not valid UTF-8");
    return verdict;
  }
  if (json::trim_unicode_space(line).empty()) return verdict;
  auto value = json::parse(line);
  std::string deep;
  std::optional<json::Object> shallow;
  if (!value && value.error().code == json::ParseErrorCode::recursion_limit_exceeded) {
    shallow = shallow_request(line, deep);
  }
  if (!value && !shallow) {
    verdict.non_json = true;
    std::optional<EchoedId> echo;
    if (envelope_error(value.error().code)) echo = envelope_id(line);
    verdict.reply = error_line(echo ? std::move(echo->value) : json::Value(), kParseError,
                               "Parse error: " + value.error().message());
    if (echo) verdict.reply_id_text = std::move(echo->text);
    return verdict;
  }
  json::Object* o = shallow ? &*shallow : value->if_object();
  if (o == nullptr) {
    verdict.reply = error_line(json::Value(), kInvalidRequest, "Invalid Request: not a JSON-RPC request object");
    return verdict;
  }
  return request_verdict(*o, deep, line);
}

json::Value too_long_line_reply(std::size_t bytes, std::size_t limit) {
  return error_line(json::Value(), kParseError,
                    fmt::format("Parse error: the line is {} bytes, over the limit of {} bytes; it was skipped", bytes,
                                limit));
}

std::string response_text(const json::Value& line, std::string_view id_text) {
  const json::Object* o = line.if_object();
  if (id_text.empty() || o == nullptr) return json::to_text(line);
  std::string out = "{";
  for (const json::Member& m : o->members()) {
    if (out.size() > 1) out.push_back(',');
    json::append_string(out, m.key);
    out.push_back(':');
    if (m.key == "id") {
      out += id_text;
    } else {
      json::write(m.value, out);
    }
  }
  out.push_back('}');
  return out;
}

std::string bounded_response_text(const json::Value& id, std::expected<json::Value, MethodError> outcome,
                                  std::size_t max_reply, std::string_view id_text) {
  // A tool result (it has content) stays one, marked as an error; any other answer becomes an error.
  const json::Object* result = outcome ? outcome->if_object() : nullptr;
  const bool tool_result = result != nullptr && result->find("content") != nullptr;
  const bool audio = tool_result && has_audio_item(*outcome);
  std::string text = response_text(response_line(id, std::move(outcome)), id_text);
  if (text.size() <= max_reply) return text;
  const std::string over =
      fmt::format("the reply is {}, over the limit of {}", size_text(text.size()), size_text(max_reply));
  if (!tool_result) return response_text(error_line(id.clone(), kInternalError, over), id_text);
  std::string advice = audio ? fmt::format("{}; ask for `format: \"flac\"` or a shorter render", over)
                             : fmt::format("{}; {}", over, texts::kAskForLess);
  return response_text(response_line(id, tool_error_result(advice)), id_text);
}

json::Value response_line(const json::Value& id, std::expected<json::Value, MethodError> outcome) {
  json::Object o;
  o.insert("jsonrpc", json::Value("2.0"));
  o.insert("id", id.clone());
  if (outcome) {
    o.insert("result", std::move(*outcome));
  } else {
    json::Object error;
    error.insert("code", json::Value(outcome.error().code));
    error.insert("message", json::Value(outcome.error().message));
    o.insert("error", json::Value(std::move(error)));
  }
  return json::Value(std::move(o));
}

json::Value list_changed_notification() {
  json::Object o;
  o.insert("jsonrpc", json::Value("2.0"));
  o.insert("method", json::Value("notifications/tools/list_changed"));
  return json::Value(std::move(o));
}

int serve_stdio(const Services& services, int in_fd, const std::shared_ptr<SharedStdout>& out,
                const ServerSettings& settings) {
  // Calls to instances queue per instance; everything else goes to the instances as it is.
  std::shared_ptr<LanedInstances> laned;
  Services served = services;
  if (services.instances != nullptr) {
    laned = std::make_shared<LanedInstances>(*services.instances, settings.lanes);
    served.instances = laned.get();
    try {
      std::thread(watch_instances, services, out, settings.watch_period).detach();
    } catch (const std::system_error&) {
      observability::log_event(observability::Level::error, kLogTarget, "failed to spawn the instance watcher");
    }
  }
  // Shared with the workers: a detached one may still release its slot after this returns.
  auto slots = std::make_shared<WorkerSlots>(settings.max_workers == 0 ? 1 : settings.max_workers);
  LineReader reader(in_fd, settings.max_line);
  std::string line;
  for (;;) {
    const LineReader::Status status = reader.next(line);
    if (status == LineReader::Status::end) return 0;
    if (status == LineReader::Status::error) return 1;
    LineVerdict verdict;
    if (status == LineReader::Status::too_long) {
      verdict.non_json = true;
      verdict.reply = too_long_line_reply(reader.skipped_bytes(), settings.max_line);
    } else {
      verdict = read_request_line(line);
    }
    if (verdict.non_json) observability::log_event(observability::Level::warn, kLogTarget, "dropping non-JSON line");
    if (!verdict.job && !verdict.reply) continue;
    // The reader never writes, so that a client that stops reading cannot stop it; while every
    // slot is taken it waits, and a closed input ends the loop as the end of input does.
    while (!slots->try_acquire()) {
      pollfd p{in_fd, 0, 0};
      if (::poll(&p, 1, 100) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) return 0;
    }
    // An answer to an unreadable line is queued at once, so it leaves before the answer to any
    // later line; a worker writes it out if no other writer does first.
    if (verdict.reply) out->post_line(response_text(*verdict.reply, verdict.reply_id_text));
    auto job = std::make_shared<LineVerdict>(std::move(verdict));
    auto work = [served, job, out, slots, laned, max_reply = settings.max_reply] {
      if (job->reply) {
        (void)out->flush();
      } else {
        serve_request(served, *job->job, *out, max_reply);
      }
      slots->release();
    };
    try {
      std::thread(work).detach();
    } catch (const std::system_error&) {
      // No thread to be had: answer on this one.
      work();
    }
  }
}

}  // namespace kivel::mcp
