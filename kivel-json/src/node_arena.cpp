#include "node_arena.hpp"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <new>

#include "kivel/json/value.hpp"

namespace kivel::json::detail {

namespace {

struct Chunk {
  Chunk* next = nullptr;
  std::size_t size = 0;  // bytes after the header
};
constexpr std::size_t kChunkHeader = (sizeof(Chunk) + 15) & ~std::size_t{15};
// The word in front of every block: its arena, or null for a heap block.
constexpr std::size_t kBlockHeader = sizeof(void*);

constexpr std::size_t kMinChunk = 512;
// A first guess past this takes further chunks only as the document proves to need them.
constexpr std::size_t kMaxFirstChunk = std::size_t{16} << 20;
constexpr std::size_t kMaxChunk = std::size_t{64} << 20;
// The chunk kept for the next document; a larger one is returned to the system.
constexpr std::size_t kMaxSpare = std::size_t{16} << 20;

std::atomic<Chunk*> spare_chunk{nullptr};

thread_local NodeArena* current_arena = nullptr;

char* chunk_data(Chunk* c) { return reinterpret_cast<char*>(c) + kChunkHeader; }

Chunk* new_chunk(std::size_t size) {
  void* raw = ::operator new(kChunkHeader + size);
  return new (raw) Chunk{nullptr, size};
}

void free_chunk(Chunk* c) { ::operator delete(c); }

// A spare fits a document whose guess it covers without being many times larger, so that
// a small document read after a large one does not keep the large one's memory alive.
Chunk* take_spare(std::size_t want) {
  Chunk* s = spare_chunk.exchange(nullptr, std::memory_order_acquire);
  if (s == nullptr) return nullptr;
  if (s->size >= want && s->size / 4 <= want) return s;
  Chunk* empty = nullptr;
  if (!spare_chunk.compare_exchange_strong(empty, s, std::memory_order_acq_rel)) free_chunk(s);
  return nullptr;
}

void keep_spare(Chunk* c) {
  c->next = nullptr;
  if (Chunk* old = spare_chunk.exchange(c, std::memory_order_acq_rel)) free_chunk(old);
}

// The spare goes back when this code is unloaded: a host that unloads a plug-in holding its own
// copy of the reader would otherwise keep the chunk, unreachable, for the rest of its life.
struct SpareRelease {
  SpareRelease() = default;
  SpareRelease(const SpareRelease&) = delete;
  SpareRelease& operator=(const SpareRelease&) = delete;
  ~SpareRelease() {
    if (Chunk* s = spare_chunk.exchange(nullptr, std::memory_order_acq_rel)) free_chunk(s);
  }
};
const SpareRelease spare_release;

}  // namespace

class NodeArena {
public:
  // The scope's hold: so large that frees during the read never reach zero, and replaced by
  // the count of blocks handed out when the scope closes.
  static constexpr std::size_t kScopeHold = std::size_t{1} << 62;

  explicit NodeArena(std::size_t expected_bytes) {
    const std::size_t want = std::clamp(expected_bytes, kMinChunk, kMaxFirstChunk);
    Chunk* c = take_spare(want);
    if (c == nullptr) c = new_chunk(want);
    add_chunk(c);
  }

  NodeArena(const NodeArena&) = delete;
  NodeArena& operator=(const NodeArena&) = delete;

  void* allocate(std::size_t bytes) {
    const std::size_t need = (bytes + kBlockHeader + 7) & ~std::size_t{7};
    if (static_cast<std::size_t>(limit_ - cursor_) < need) grow(need);
    char* block = cursor_;
    cursor_ += need;
    ++handed_out_;
    *reinterpret_cast<NodeArena**>(block) = this;
    return block + kBlockHeader;
  }

  void release() noexcept {
    if (holds_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
  }

  void close_scope() noexcept {
    const std::size_t delta = handed_out_ - kScopeHold;
    if (holds_.fetch_add(delta, std::memory_order_acq_rel) + delta == 0) delete this;
  }

private:
  ~NodeArena() {
    // The largest chunk serves the next document; the others go back.
    Chunk* keep = nullptr;
    for (Chunk* c = chunks_; c != nullptr;) {
      Chunk* next = c->next;
      if (c->size <= kMaxSpare && (keep == nullptr || c->size > keep->size)) {
        if (keep != nullptr) free_chunk(keep);
        keep = c;
      } else {
        free_chunk(c);
      }
      c = next;
    }
    if (keep != nullptr) keep_spare(keep);
  }

  void add_chunk(Chunk* c) {
    c->next = chunks_;
    chunks_ = c;
    cursor_ = chunk_data(c);
    limit_ = cursor_ + c->size;
    next_size_ = std::min(c->size * 2, kMaxChunk);
  }

  void grow(std::size_t need) { add_chunk(new_chunk(std::max(next_size_, need))); }

  std::atomic<std::size_t> holds_{kScopeHold};
  std::size_t handed_out_ = 0;
  Chunk* chunks_ = nullptr;
  char* cursor_ = nullptr;
  char* limit_ = nullptr;
  std::size_t next_size_ = 0;
};

NodeArenaScope::NodeArenaScope(std::size_t expected_bytes)
    : arena_(new NodeArena(expected_bytes)), outer_(current_arena) {
  current_arena = arena_;
}

NodeArenaScope::~NodeArenaScope() {
  current_arena = outer_;
  arena_->close_scope();
}

void* allocate_nodes(std::size_t bytes) {
  if (NodeArena* a = current_arena) return a->allocate(bytes);
  void* raw = ::operator new(bytes + kBlockHeader);
  *static_cast<NodeArena**>(raw) = nullptr;
  return static_cast<char*>(raw) + kBlockHeader;
}

void free_nodes(void* block) noexcept {
  if (block == nullptr) return;
  char* raw = static_cast<char*>(block) - kBlockHeader;
  if (NodeArena* a = *reinterpret_cast<NodeArena**>(raw)) {
    a->release();
  } else {
    ::operator delete(raw);
  }
}

}  // namespace kivel::json::detail
