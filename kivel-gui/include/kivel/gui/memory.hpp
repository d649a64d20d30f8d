#pragma once
// Per-context temporary memory: one value per (widget id, value type). Inserting replaces the
// pair's value, reading gives a copy or nothing. Lives as long as its context; never saved.

#include <any>
#include <cstdint>
#include <map>
#include <optional>
#include <typeindex>
#include <utility>

#include "kivel/gui/id.hpp"

namespace kivel::gui {

class TempMemory {
public:
    template <class T>
    void insert(WidgetId id, T value) {
        entries_.insert_or_assign(Key{id.value(), std::type_index(typeid(T))}, std::any(std::move(value)));
    }
    template <class T>
    [[nodiscard]] std::optional<T> get(WidgetId id) const {
        const auto it = entries_.find(Key{id.value(), std::type_index(typeid(T))});
        if (it == entries_.end()) return std::nullopt;
        if (const T* v = std::any_cast<T>(&it->second)) return *v;
        return std::nullopt;
    }
    template <class T>
    void remove(WidgetId id) {
        entries_.erase(Key{id.value(), std::type_index(typeid(T))});
    }
    void clear() { entries_.clear(); }
    [[nodiscard]] std::size_t size() const { return entries_.size(); }

private:
    using Key = std::pair<std::uint64_t, std::type_index>;
    std::map<Key, std::any> entries_;
};

}  // namespace kivel::gui
