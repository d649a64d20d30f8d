/*
 * Turns a parser and a plain step function into a Tool, so a graph edit needs no class of its own.
 * make() ties both to a name, an input type and the shared store. call() parses first, so an
 * unreadable record is refused before the store is used, and then nests the step inside
 * graph_edit_step inside edit_spec. The step's EditResult travels back out through both. A step
 * with nothing to report can pass its StepResult through no_members.
 */
#pragma once
// The one shape of every graph edit tool: read the input record, then run the
// tool's graph step through edit_spec on the graph its `target` names.

#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "graph_texts.hpp"
#include "kivel/frontier_builder/graph_tools.hpp"
#include "kivel/frontier_builder/input_schemas.hpp"
#include "kivel/frontier_builder/tool_input.hpp"

namespace kivel::frontier_builder::graph_tool {

// The answer of a step that has no members of its own.
inline EditResult no_members(StepResult r) {
  if (!r) return std::unexpected(std::move(r.error()));
  return json::Value(json::Object{});
}

template <class Input>
class EditTool final : public Tool {
public:
  using Parse = ParsedInput<Input> (*)(json::Value, std::string_view);
  using Step = EditResult (*)(NodeGraph& graph, spec::KivelSpec& spec, std::size_t node, const Input& input);

  EditTool(std::string_view name, const schema::TypeInfo& input_type, Parse parse, Step step, SharedSpecStore store)
      : name_(name), input_type_(input_type), parse_(parse), step_(step), store_(std::move(store)) {}

  ToolDefinition definition() const override {
    std::string description(graph_texts::description(name_));
    description += graph_texts::kEditRefusalNote;
    return {std::string(name_), std::move(description), input_schema(input_type_)};
  }

  ToolOutcome call(const json::Value& arguments) override { return call(json::Value(arguments)); }
  ToolOutcome call(json::Value&& arguments) override {
    auto input = parse_(prepared_arguments(name_, std::move(arguments)), name_);
    if (!input) return ToolOutcome::err(std::move(input.error()));
    // The lambdas below borrow this record by reference, so they must run before call() returns; a
    // step must not keep a pointer into it either.
    const Input& in = *input;
    const Step step = step_;
    return edit_spec(store_, in.spec_id, [&](spec::KivelSpec& s) {
      return graph_edit_step(s, in.target, [&](NodeGraph& g, spec::KivelSpec& sp, std::size_t node) {
        return step(g, sp, node, in);
      });
    });
  }

private:
  // The name and the type info are held as a view and a reference, so what they point to must
  // outlive the tool.
  std::string_view name_;
  const schema::TypeInfo& input_type_;
  Parse parse_;
  Step step_;
  SharedSpecStore store_;
};

template <class Input>
std::unique_ptr<Tool> make(std::string_view name, const schema::TypeInfo& input_type,
                           typename EditTool<Input>::Parse parse, typename EditTool<Input>::Step step,
                           SharedSpecStore store) {
  return std::make_unique<EditTool<Input>>(name, input_type, parse, step, std::move(store));
}

}  // namespace kivel::frontier_builder::graph_tool
