#include <algorithm>

#include "kivel/frontier_builder/tool.hpp"

namespace kivel::frontier_builder {

std::string_view scope_word(ToolScope scope) noexcept {
  switch (scope) {
    case ToolScope::any: return "any";
    case ToolScope::synth: return "synth";
    case ToolScope::effect: return "effect";
  }
  return "any";
}

void ToolRegistry::add(std::unique_ptr<Tool> tool) {
  if (!tool) return;
  std::string name = tool->definition().name;
  auto it = tools_.find(name);
  if (it != tools_.end()) {
    it->second = std::move(tool);  // the earlier tool is dropped here
    return;
  }
  tools_.emplace(std::move(name), std::move(tool));
}

Tool* ToolRegistry::get(std::string_view name) const {
  const auto it = tools_.find(name);
  return it == tools_.end() ? nullptr : it->second.get();
}

std::vector<ToolDefinition> ToolRegistry::definitions() const {
  std::vector<ToolDefinition> out;
  out.reserve(tools_.size());
  for (const auto& [name, tool] : tools_) out.push_back(tool->definition());
  // std::string compares as unsigned bytes (char_traits<char>::compare is memcmp); names are
  // unique keys, so no two entries compare equal and a plain sort is already stable.
  std::sort(out.begin(), out.end(),
                   [](const ToolDefinition& a, const ToolDefinition& b) { return a.name < b.name; });
  return out;
}

}  // namespace kivel::frontier_builder
