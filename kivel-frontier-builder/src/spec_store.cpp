/*
 * Keeps specs in memory under generated ids and evicts the oldest inserted when full. `specs_`
 * holds the values and `order_` the insertion order; `get` returns a copy, `find` a pointer into
 * the map.
 */
#include "kivel/frontier_builder/spec_store.hpp"

#include <fmt/format.h>

namespace kivel::frontier_builder {

std::string SpecStore::insert(spec::KivelSpec spec) {
  while (specs_.size() >= kCapacity && !order_.empty()) {
    // An id listed twice (after the counter saturated) may already be gone: then this only
    // discards the entry.
    specs_.erase(order_.front());
    order_.pop_front();
  }
  // The counter stops at its maximum, after which the same id is reused and its spec replaced.
  if (next_id_ != UINT32_MAX) ++next_id_;
  std::string id = fmt::format("spec_{:02}", next_id_);
  specs_.insert_or_assign(id, std::move(spec));
  order_.push_back(id);
  return id;
}

std::expected<spec::KivelSpec, UnknownSpecId> SpecStore::get(std::string_view id) const {
  const auto it = specs_.find(id);
  if (it == specs_.end()) return std::unexpected(UnknownSpecId{std::string(id)});
  return it->second;
}

std::expected<void, UnknownSpecId> SpecStore::update(std::string_view id, spec::KivelSpec spec) {
  const auto it = specs_.find(id);
  if (it == specs_.end()) return std::unexpected(UnknownSpecId{std::string(id)});
  // Leaves `order_` alone, so an update does not postpone eviction.
  it->second = std::move(spec);
  return {};
}

const spec::KivelSpec* SpecStore::find(std::string_view id) const {
  const auto it = specs_.find(id);
  return it == specs_.end() ? nullptr : &it->second;
}

}  // namespace kivel::frontier_builder
