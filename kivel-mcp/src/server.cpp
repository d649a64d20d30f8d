#include "kivel/mcp/server.hpp"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <semaphore>
#include <set>
#include <thread>

#include "kivel/json/unicode.hpp"
#include "kivel/json/write.hpp"
#include "kivel/observability/log.hpp"
#include "kivel/observability/observability.hpp"

namespace kivel::mcp {
namespace {

constexpr std::string_view kLogTarget = "kivel_mcp::server";

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Workers in flight; a full set makes the reader wait.
class WorkerSlots {
public:
  explicit WorkerSlots(std::size_t n) : slots_(static_cast<std::ptrdiff_t>(n)) {}
  void acquire() { slots_.acquire(); }
  void release() { slots_.release(); }

private:
  std::counting_semaphore<1024> slots_;
};

void serve_request(const Services& services, const RequestJob& job, SharedStdout& out) {
  observability::guarded_void([&] {
    const json::Value* params = job.params ? &*job.params : nullptr;
    (void)out.write_json_line(response_line(job.id, dispatch_method(services, job.method, params)));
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

}  // namespace

bool SharedStdout::write_json_line(const json::Value& value) {
  std::string text = json::to_text(value);
  text.push_back('\n');
  std::lock_guard lock(mutex_);
  return write_all(fd_, text);
}

void SharedStdout::seal() { mutex_.lock(); }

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
  // Bytes after start_ already searched; fill() may move the held bytes, so this stays relative.
  std::size_t searched = 0;
  for (;;) {
    const std::size_t nl = buffer_.find('\n', start_ + searched);
    if (nl != std::string::npos) {
      if (skipping || nl - start_ > max_line_ + 1) {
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
      buffer_.clear();
      start_ = 0;
    }
    searched = buffer_.size() - start_;
    if (!fill()) {
      if (failed_) return Status::error;
      if (skipping) {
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

LineVerdict read_request_line(std::string_view line) {
  LineVerdict verdict;
  if (!json::is_valid_utf8(line)) {
    verdict.non_json = true;
    return verdict;
  }
  if (json::trim_unicode_space(line).empty()) return verdict;
  auto value = json::parse(line);
  if (!value) {
    verdict.non_json = true;
    return verdict;
  }
  json::Object* o = value->if_object();
  if (o == nullptr) return verdict;
  json::Value* id = o->find("id");
  if (id == nullptr) return verdict;
  RequestJob job;
  job.id = std::move(*id);
  if (const json::Value* m = o->find("method"); m != nullptr && m->is_string()) job.method = *m->if_string();
  if (json::Value* p = o->find("params")) job.params = std::move(*p);
  verdict.job = std::move(job);
  return verdict;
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
  if (services.instances != nullptr) {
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
    if (status == LineReader::Status::too_long) {
      observability::log_event(observability::Level::warn, kLogTarget, "dropping non-JSON line");
      continue;
    }
    LineVerdict verdict = read_request_line(line);
    if (verdict.non_json) {
      observability::log_event(observability::Level::warn, kLogTarget, "dropping non-JSON line");
      continue;
    }
    if (!verdict.job) continue;
    slots->acquire();
    auto job = std::make_shared<RequestJob>(std::move(*verdict.job));
    try {
      std::thread([services, job, out, slots] {
        serve_request(services, *job, *out);
        slots->release();
      }).detach();
    } catch (const std::system_error&) {
      // No thread to be had: answer on this one.
      serve_request(services, *job, *out);
      slots->release();
    }
  }
}

}  // namespace kivel::mcp
