// Expression writer: the inverse of the reader, driven by the same member
// table, so every written object reads back to an equal expression.

#include <string>
#include <utility>

#include "expr_fields_json.hpp"
#include "expr_table.hpp"
#include "kivel/dsp_ir/expr_json.hpp"
#include "kivel/json/write.hpp"

namespace kivel::dsp_ir {
namespace {

// Declared ahead because write_leaf_arg and write_list call it for nested expressions while it
// calls them in turn.
json::Value write_expr(const DspExpr& expr, std::size_t depth);

// Writes a number as a plain JSON number, a binding as an object with the single key "bind", and a
// nested expression as a full object one level deeper. Null remains for an argument that holds
// none of these.
json::Value write_leaf_arg(const LeafArg& arg, std::size_t depth) {
  if (const double* number = arg.number()) return json::Value(*number);
  if (const Bind* bind = arg.bind()) return json::make_object({{"bind", json::Value(bind->bind)}});
  if (const DspExpr* nested = arg.expr()) return write_expr(*nested, depth + 1);
  return json::Value();
}

// Items keep their order and count; one beyond the depth bound becomes a null element rather than
// disappearing.
json::Value write_list(const std::vector<DspExpr>& items, std::size_t depth) {
  json::Array out;
  out.reserve(items.size());
  for (const DspExpr& item : items) out.push_back(write_expr(item, depth + 1));
  return json::Value(std::move(out));
}

// The root has depth 0 and each nesting adds 1, so an expression at exactly kMaxExprDepth is still
// written and the next level turns into null.
json::Value write_expr(const DspExpr& expr, std::size_t depth) {
  // Hand-built trees deeper than any reader accepts are cut off with null
  // rather than risking the stack; read-built trees never reach the bound.
  if (depth > kMaxExprDepth) return json::Value();
  const auto& spec = expr_table::variant_spec(expr.kind());
  json::Object out;
  json::put_member(out, "op", json::Value(spec.tag));
  const auto& node = expr.node();
  if (const auto* c = std::get_if<Chain>(&node)) {
    json::put_member(out, "stages", write_list(c->stages, depth));
  } else if (const auto* p = std::get_if<Parallel>(&node)) {
    json::put_member(out, "branches", write_list(p->branches, depth));
  } else if (const auto* b = std::get_if<Bus>(&node)) {
    json::put_member(out, "branches", write_list(b->branches, depth));
  } else if (const auto* r = std::get_if<Branch>(&node)) {
    json::put_member(out, "branches", write_list(r->branches, depth));
  } else if (const auto* f = std::get_if<Feedback>(&node)) {
    // A feedback node without a body keeps the key, with null as its value.
    json::put_member(out, "body", f->body.get() ? write_expr(*f->body, depth + 1) : json::Value());
  } else if (const LeafExpr* leaf = expr.leaf()) {
    const auto& resolved = expr_table::resolved(leaf->kind());
    // Member i pairs with slot i. For a phasor, rate_hz and phase come from args() at their
    // catalogue positions, sync from structs()[0] and direction from structs()[1], in declared
    // order.
    for (std::size_t i = 0; i < spec.members.size() && i < resolved.slots.size(); ++i) {
      const auto& member = spec.members[i];
      const auto& slot = resolved.slots[i];
      if (slot.is_arg) {
        // A leaf holding fewer values than the table expects loses that key instead of being read
        // out of bounds.
        if (slot.index < leaf->args().size()) {
          json::put_member(out, member.name, write_leaf_arg(leaf->args()[slot.index], depth));
        }
      } else if (slot.index < leaf->structs().size()) {
        json::put_member(out, member.name, struct_field_to_value(leaf->structs()[slot.index]));
      }
    }
  }
  return json::Value(std::move(out));
}

}  // namespace

json::Value dsp_expr_to_value(const DspExpr& expr) { return write_expr(expr, 0); }

json::Value leaf_arg_to_value(const LeafArg& arg) { return write_leaf_arg(arg, 0); }

}  // namespace kivel::dsp_ir
