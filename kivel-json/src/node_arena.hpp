#pragma once
// The arena that holds the arrays and objects of one document as it is read.
//
// While a `NodeArenaScope` is open on a thread, every array or object storage
// that thread allocates is bumped off the arena's chunks; each block is counted,
// and the arena goes when the scope has closed and its last block is freed, on
// whichever thread that happens. One chunk of the last arena is kept for the
// next document, so that reading one document after another touches no fresh
// pages.

#include <cstddef>

namespace kivel::json::detail {

class NodeArena;

class NodeArenaScope {
public:
  // `expected_bytes`: the storage the document will probably need; more chunks follow when
  // it needs more.
  explicit NodeArenaScope(std::size_t expected_bytes);
  ~NodeArenaScope();
  NodeArenaScope(const NodeArenaScope&) = delete;
  NodeArenaScope& operator=(const NodeArenaScope&) = delete;

private:
  NodeArena* arena_;
  NodeArena* outer_;
};

}  // namespace kivel::json::detail
