#pragma once
// The frame every sound tool runs in: null arguments become {} where the tool's table entry says
// so, the arguments are read into the input record ("{tool}: invalid input — …"), and the body
// answers the outcome. A tool is a name, a description, a schema routine and that body.

#include <functional>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "kivel/frontier_builder/tool.hpp"
#include "kivel/frontier_builder/tool_input.hpp"
#include "kivel/json/value.hpp"

namespace kivel::frontier_builder::tools {

class FramedTool final : public Tool {
public:
  // The body takes the arguments over.
  using Body = std::function<ToolOutcome(json::Value&&)>;
  FramedTool(std::string name, std::string_view description, json::Value (*schema)(), Body body)
      : name_(std::move(name)), description_(description), schema_(schema), body_(std::move(body)) {}

  [[nodiscard]] ToolDefinition definition() const override {
    return ToolDefinition{name_, std::string(description_), schema_()};
  }
  [[nodiscard]] ToolOutcome call(const json::Value& arguments) override { return call(json::Value(arguments)); }
  [[nodiscard]] ToolOutcome call(json::Value&& arguments) override {
    return body_(prepared_arguments(name_, std::move(arguments)));
  }

private:
  std::string name_;
  std::string_view description_;
  json::Value (*schema_)();
  Body body_;
};

// A tool whose body takes the read input record.
template <class Input, class Parse, class Run>
std::unique_ptr<Tool> framed_tool(std::string name, std::string_view description, json::Value (*schema)(), Parse parse,
                                  Run run) {
  std::string tool = name;
  return std::make_unique<FramedTool>(
      std::move(name), description, schema,
      [tool = std::move(tool), parse, run = std::move(run)](json::Value&& arguments) mutable -> ToolOutcome {
        std::expected<Input, std::string> input = parse(std::move(arguments), tool);
        if (!input) return ToolOutcome::err(std::move(input.error()));
        return run(std::move(*input));
      });
}

// The most entries a list of macro plans or slot names may hold.
inline constexpr std::size_t kMaxMacroListEntries = 1024;

// "`{field}` has {n} entries, above the limit of 1024", or nothing.
inline std::optional<std::string> list_bound_refusal(std::string_view field, std::size_t n) {
  if (n <= kMaxMacroListEntries) return std::nullopt;
  return fmt::format("`{}` has {} entries, above the limit of {}", field, n, kMaxMacroListEntries);
}

// An error text as the outcome, or the JSON text as the ok outcome.
inline ToolOutcome text_outcome(std::expected<std::string, std::string> r) {
  if (!r) return ToolOutcome::err(std::move(r.error()));
  return ToolOutcome::ok(std::move(*r));
}

}  // namespace kivel::frontier_builder::tools
