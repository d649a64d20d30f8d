/*
 * Writes a record only when its key is new to a SeenTexts table, which holds 64-bit hashes instead
 * of the texts. SeenTexts::offer decides and log_once acts on the verdict. The table never forgets
 * a key, so a repeat stays silent for the table's lifetime.
 */
#include "kivel/observability/log_once.hpp"

#include <exception>

namespace kivel::observability {

namespace {

// FNV-1a: stable, and good enough to tell log texts apart.
std::uint64_t text_hash(std::string_view text) noexcept {
  std::uint64_t h = 14695981039346656037ull;
  for (const char c : text) {
    h ^= static_cast<unsigned char>(c);
    h *= 1099511628211ull;
  }
  return h;
}

}  // namespace

SeenTexts::Verdict SeenTexts::offer(std::string_view text) {
  const std::uint64_t h = text_hash(text);
  const std::lock_guard lock(mutex_);
  // Looked up before the capacity check, so a known text is still `seen` when the table is full.
  if (hashes_.contains(h)) return Verdict::seen;
  if (hashes_.size() >= capacity_) return Verdict::full;
  hashes_.insert(h);
  return Verdict::first;
}

std::size_t SeenTexts::size() const {
  const std::lock_guard lock(mutex_);
  return hashes_.size();
}

void log_once(SeenTexts& seen, const LogRecord& record, std::string_view key) noexcept {
  try {
    switch (seen.offer(key)) {
      case SeenTexts::Verdict::first:
        log_event(record);
        return;
      case SeenTexts::Verdict::seen:
        return;
      case SeenTexts::Verdict::full: {
        bool note = false;
        {
          // offer has already released this mutex, which is not recursive. Testing and setting the
          // flag in one locked step lets a single thread write the note.
          const std::lock_guard lock(seen.mutex_);
          note = !seen.full_noted_;
          seen.full_noted_ = true;
        }
        if (note) {
          log_event(Level::warn, record.target, "further distinct texts of this kind are not logged",
                    {{"message", record.message}});
        }
        return;
      }
    }
  } catch (const std::exception&) {
    // Out of memory while remembering: the event is simply not written.
  }
}

void log_once(const LogRecord& record, std::string_view key) noexcept {
  // Shared by all callers of this overload, so equal keys from different places count as one.
  static SeenTexts seen;
  log_once(seen, record, key);
}

}  // namespace kivel::observability
