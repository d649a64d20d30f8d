#pragma once
// A tool called on JSON text, its outcome kept as kind and text.

#include <string>
#include <string_view>

#include "kivel/frontier_builder/tool.hpp"
#include "kivel/json/parse.hpp"

namespace kivel::frontier_builder::testing {

struct Answer {
  ToolOutcome::Kind kind;
  std::string text;
};

inline Answer call(Tool& tool, std::string_view arguments) {
  const auto v = json::parse(arguments);
  ToolOutcome o = tool.call(v ? *v : json::Value());
  return {o.kind, o.text};
}

}  // namespace kivel::frontier_builder::testing
