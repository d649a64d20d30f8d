#pragma once
// An instance's working store of specs: at most 64, the oldest inserted evicted first, under ids
// "spec_01", "spec_02", … "spec_99", "spec_100", never reused. The store is a plain structure; its
// users hold it through `SharedSpecStore`, whose lock is poisoned by an abnormal exit.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "kivel/json/error.hpp"
#include "kivel/platform/poison_mutex.hpp"
#include "kivel/spec/spec.hpp"

namespace kivel::frontier_builder {

// "unknown spec_id {id}", the id quoted and escaped as a string literal.
struct UnknownSpecId {
  std::string id;
  [[nodiscard]] std::string message() const { return "unknown spec_id " + json::debug_quote(id); }
  friend bool operator==(const UnknownSpecId&, const UnknownSpecId&) = default;
};

class SpecStore {
public:
  static constexpr std::size_t kCapacity = 64;

  // Stores the spec under a fresh id, evicting the oldest first when full.
  std::string insert(spec::KivelSpec spec);
  // A deep copy; the stored spec is untouched.
  [[nodiscard]] std::expected<spec::KivelSpec, UnknownSpecId> get(std::string_view id) const;
  // Replaces the stored spec in place; the id keeps its age.
  std::expected<void, UnknownSpecId> update(std::string_view id, spec::KivelSpec spec);

  [[nodiscard]] std::size_t size() const noexcept { return specs_.size(); }
  [[nodiscard]] const spec::KivelSpec* find(std::string_view id) const;
  // For tests of the saturated counter.
  void set_next_id_for_test(std::uint32_t next) noexcept { next_id_ = next; }

private:
  std::deque<std::string> order_;
  std::map<std::string, spec::KivelSpec, std::less<>> specs_;
  std::uint32_t next_id_ = 0;
};

using LockedSpecStore = platform::PoisonMutex<SpecStore>;
using SharedSpecStore = std::shared_ptr<LockedSpecStore>;

[[nodiscard]] inline SharedSpecStore new_shared_spec_store() { return std::make_shared<LockedSpecStore>(); }

// The poisoned-store texts: the edit and read routines', and the live tools' and render tools'.
inline constexpr std::string_view kStorePoisonedInternal = "internal: spec store poisoned";
inline constexpr std::string_view kStorePoisoned = "spec store poisoned";

}  // namespace kivel::frontier_builder
