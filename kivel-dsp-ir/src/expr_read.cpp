// Table-driven expression reader: one generic variant reader runs every
// variant from its member table (expr_table.cpp), in the object form and the
// positional form alike.

#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "expr_build.hpp"
#include "expr_fields_json.hpp"
#include "expr_table.hpp"
#include "kivel/dsp_ir/expr_json.hpp"
#include "kivel/json/enum.hpp"
#include "kivel/json/parse.hpp"
#include "kivel/json/write.hpp"

namespace kivel::dsp_ir {
namespace {

using expr_table::MemberDefault;
using expr_table::MemberKind;
using expr_table::MemberSpec;
using expr_table::VariantSpec;
using json::Error;
using json::Value;

// A failure with a flag for faults that must pass through the argument
// reader's untagged fallback unchanged: the depth bound and a catalogue that
// disagrees with the member table are not "no form fits".
struct ReadError {
  Error error;
  bool fatal = false;
};
template <class T>
using Read = std::expected<T, ReadError>;

// Only read_leaf_arg looks at the flag: it replaces a plain failure with its own text and passes a
// fatal one on. The public functions drop the flag and keep the error.
std::unexpected<ReadError> fail(Error e) { return std::unexpected(ReadError{std::move(e), false}); }
std::unexpected<ReadError> fail_fatal(Error e) { return std::unexpected(ReadError{std::move(e), true}); }

// Document mode applies to the root alone; children are read as nested. An integer tag is thus
// refused at the root of a document but accepted one level down.
enum class TagMode { document, nested };

// Built once, in table order. A tag's position here is later cast to ExprKind, so the table must
// list the variants in the order of the enum values.
const std::vector<std::string_view>& all_tags() {
  static const std::vector<std::string_view> tags = [] {
    std::vector<std::string_view> out;
    for (const auto& spec : expr_table::all_variants()) out.push_back(spec.tag);
    return out;
  }();
  return tags;
}

// The names an unknown key is compared with, each alias right after its member.
std::vector<std::string_view> accepted_keys(const VariantSpec& spec) {
  std::vector<std::string_view> names;
  for (const auto& member : spec.members) {
    names.push_back(member.name);
    if (!member.alias.empty()) names.push_back(member.alias);
  }
  return names;
}

// Gives the member's position in declared order. The test for an empty alias stops an empty key
// from matching a member that has none.
std::optional<std::size_t> match_key(const VariantSpec& spec, std::string_view key) {
  for (std::size_t i = 0; i < spec.members.size(); ++i) {
    const MemberSpec& member = spec.members[i];
    if (member.name == key || (!member.alias.empty() && member.alias == key)) return i;
  }
  return std::nullopt;
}

using MemberValue = std::variant<LeafArg, StructField, std::vector<DspExpr>, DspExpr>;

// Declared ahead because expressions, arguments and lists read one another recursively.
Read<DspExpr> read_expr(Value&& value, TagMode mode, std::size_t depth);

// The forms are tried in a fixed order: number, bind object, nested expression. An object with a
// string under "bind" is taken as a bind even if it has other members, which are ignored.
Read<LeafArg> read_leaf_arg(Value&& value, std::size_t depth) {
  if (value.is_number()) return LeafArg(value.as_f64());
  if (const json::Object* object = value.if_object()) {
    if (const Value* bind = object->find("bind")) {
      // A "bind" that is not a string is no error yet; the object goes on to the expression
      // reader, which decides.
      if (const std::string* name = bind->if_string()) return LeafArg(Bind{*name});
    }
  }
  auto nested = read_expr(std::move(value), TagMode::nested, depth + 1);
  if (nested) return LeafArg(std::move(*nested));
  if (nested.error().fatal) return std::unexpected(std::move(nested.error()));
  // Why the value fits no form is not reported: only the one untagged text.
  return fail(json::untagged_mismatch("LeafArg"));
}

// The list adds no depth of its own: items are one level below the node that holds it. The first
// item that fails ends the read, and its error is returned without a position.
Read<std::vector<DspExpr>> read_expr_list(Value&& value, std::size_t depth) {
  json::Array* items = value.if_array();
  if (items == nullptr) return fail(json::invalid_type(value, "a sequence"));
  std::vector<DspExpr> out;
  out.reserve(items->size());
  for (Value& item : *items) {
    auto expr = read_expr(std::move(item), TagMode::nested, depth + 1);
    if (!expr) return std::unexpected(std::move(expr.error()));
    out.push_back(std::move(*expr));
  }
  return out;
}

// Receives the depth of the node itself; the step to a child is added where the child is read. The
// result's alternative follows the member kind, and finish relies on that when it unpacks the
// values.
Read<MemberValue> read_member(const MemberSpec& member, Value&& value, std::size_t depth) {
  switch (member.kind) {
    case MemberKind::Leaf: {
      auto arg = read_leaf_arg(std::move(value), depth);
      if (!arg) return std::unexpected(std::move(arg.error()));
      return MemberValue(std::move(*arg));
    }
    case MemberKind::ExprList: {
      auto list = read_expr_list(std::move(value), depth);
      if (!list) return std::unexpected(std::move(list.error()));
      return MemberValue(std::move(*list));
    }
    case MemberKind::Expr: {
      auto body = read_expr(std::move(value), TagMode::nested, depth + 1);
      if (!body) return std::unexpected(std::move(body.error()));
      return MemberValue(std::move(*body));
    }
    default: {
      auto field = read_struct_field(member.kind, std::move(value));
      // Not fatal, so a bad struct field inside a nested argument is reported only as an argument
      // that fits no form.
      if (!field) return fail(std::move(field.error()));
      return MemberValue(std::move(*field));
    }
  }
}

// Borrows the JSON parser's recursion text, so too deep an input reads the same whichever of the
// two stops it.
Error depth_error() {
  return Error(std::string(json::parse_error_text(json::ParseErrorCode::recursion_limit_exceeded)));
}

// Settles the missing members in declared order and builds the variant.
Read<DspExpr> finish(const VariantSpec& spec, std::vector<std::optional<MemberValue>>& values,
                     std::optional<std::size_t> given_count) {
  for (std::size_t i = 0; i < spec.members.size(); ++i) {
    if (values[i]) continue;
    const MemberSpec& member = spec.members[i];
    switch (member.missing) {
      case MemberDefault::Required:
        // The count is set only for the positional form, where a gap means the sequence was too
        // short. One value for three required fields reports length 1, while the object form names
        // the missing field.
        if (given_count) {
          return fail(json::invalid_length(
              *given_count, json::with_elements("struct variant DspExpr::" + std::string(spec.variant_name),
                                                spec.members.size())));
        }
        return fail(json::missing_field(member.name));
      case MemberDefault::Catalog: {
        auto value = catalog_default(spec.tag, member.name);
        // Fatal because the catalogue is at fault and not the input; a plain failure would be
        // hidden by the argument reader.
        if (!value) return fail_fatal(Error(value.error().message()));
        values[i] = MemberValue(std::move(*value));
        break;
      }
      case MemberDefault::Fixed:
        values[i] = MemberValue(expr_table::fixed_default(member.kind));
        break;
    }
  }

  // Each value is set by now, as the loop above either filled it or returned. Values are moved
  // out, so each may be taken once.
  auto take_list = [&](std::size_t i) { return std::get<std::vector<DspExpr>>(std::move(*values[i])); };
  // Structural kinds keep their children in member 0 and are built without the catalogue, so they
  // return before the resolve check.
  switch (spec.kind) {
    case ExprKind::Chain: return DspExpr(Chain{take_list(0)});
    case ExprKind::Parallel: return DspExpr(Parallel{take_list(0)});
    case ExprKind::Bus: return DspExpr(Bus{take_list(0)});
    case ExprKind::Branch: return DspExpr(Branch{take_list(0)});
    case ExprKind::Feedback: return DspExpr::feedback(std::get<DspExpr>(std::move(*values[0])));
    default: break;
  }

  const auto& resolved = expr_table::resolved(spec.kind);
  if (!resolved.ok || resolved.slots.size() != spec.members.size()) {
    std::string text = "catalog does not match expression op ";
    text += spec.tag;
    return fail_fatal(Error(std::move(text)));
  }
  std::vector<std::optional<LeafArg>> args(resolved.arg_count);
  std::vector<std::optional<StructField>> structs(resolved.struct_count);
  for (std::size_t i = 0; i < spec.members.size(); ++i) {
    const auto& slot = resolved.slots[i];
    // Moves values from declared order into the two stored lists, arguments at their catalogue
    // position. LeafExpr looks them up by exactly these positions.
    if (slot.is_arg) {
      if (slot.index < args.size()) args[slot.index] = std::get<LeafArg>(std::move(*values[i]));
    } else if (slot.index < structs.size()) {
      structs[slot.index] = std::get<StructField>(std::move(*values[i]));
    }
  }
  std::vector<LeafArg> final_args;
  final_args.reserve(args.size());
  for (auto& arg : args) {
    // A slot that no member filled means table and catalogue disagree; stopping here keeps the
    // lists of a built leaf complete.
    if (!arg) return fail_fatal(Error("catalog does not match expression op " + std::string(spec.tag)));
    final_args.push_back(std::move(*arg));
  }
  std::vector<StructField> final_structs;
  final_structs.reserve(structs.size());
  for (auto& field : structs) {
    if (!field) return fail_fatal(Error("catalog does not match expression op " + std::string(spec.tag)));
    final_structs.push_back(std::move(*field));
  }
  return DspExpr(LeafExprAccess::make(spec.kind, std::move(final_args), std::move(final_structs)));
}

Read<DspExpr> read_object_variant(const VariantSpec& spec, json::Object&& object, std::size_t depth) {
  std::vector<std::optional<MemberValue>> values(spec.members.size());
  // Members come in ascending key order, so the smallest faulty key decides.
  for (json::Member& entry : object) {
    const auto index = match_key(spec, entry.key);
    if (!index) return fail(json::unknown_field(entry.key, accepted_keys(spec)));
    const MemberSpec& member = spec.members[*index];
    // A member's name and its alias share one slot, so giving both is a duplicate, reported under
    // the member's name.
    if (values[*index]) return fail(json::duplicate_field(member.name));
    auto value = read_member(member, std::move(entry.value), depth);
    if (!value) return std::unexpected(std::move(value.error()));
    values[*index] = std::move(*value);
  }
  return finish(spec, values, std::nullopt);
}

Read<DspExpr> read_array_variant(const VariantSpec& spec, json::Array&& items, std::size_t depth) {
  // The elements after the tag are the fields in declared order.
  const std::size_t given = items.size();
  const std::size_t fields = spec.members.size();
  std::vector<std::optional<MemberValue>> values(fields);
  // Stops at the shorter of the two lengths: missing trailing fields are left to finish, which may
  // supply defaults, and surplus elements are counted below.
  for (std::size_t i = 0; i < fields && i < given; ++i) {
    auto value = read_member(spec.members[i], std::move(items[i]), depth);
    if (!value) return std::unexpected(std::move(value.error()));
    values[i] = std::move(*value);
  }
  auto built = finish(spec, values, given);
  if (!built) return built;
  // Checked last, so a bad value among the declared fields is reported before the surplus. Four
  // values for three fields fail here even when the first three are good.
  if (given > fields) return fail(json::invalid_length(given, json::elements_in_sequence(fields)));
  return built;
}

Read<DspExpr> read_expr(Value&& value, TagMode mode, std::size_t depth) {
  // Tested before the value is looked at, which bounds the recursion. The root has depth 0, so a
  // node at kMaxExprDepth is still read and its child refused, the same limit the tunable walk
  // keeps.
  if (depth > kMaxExprDepth) return fail_fatal(depth_error());
  static const json::TaggedEnum kDspExprTag{"DspExpr", "op", all_tags()};
  // Integer tags select by index only in nested (buffered) positions.
  auto tagged = json::read_tagged_enum(kDspExprTag, std::move(value), mode == TagMode::nested);
  if (!tagged) return fail(std::move(tagged.error()));
  const auto kind = expr_kind_from_index(tagged->index);
  if (!kind) return fail_fatal(json::Error("internal error: op index out of range"));
  const VariantSpec& spec = expr_table::variant_spec(*kind);
  if (spec.field_less) {
    // Any other members are dropped unread; positional fields are refused.
    if (auto status = json::read_tagged_unit_rest(tagged->rest); !status) return fail(std::move(status.error()));
    // An empty list is enough because finish indexes it by member, and this relies on a field-less
    // variant having no members in the table.
    std::vector<std::optional<MemberValue>> none;
    return finish(spec, none, std::nullopt);
  }
  // The rest keeps the shape of the input, and that shape alone chooses between named and
  // positional fields.
  if (json::Object* object = tagged->rest.if_object()) return read_object_variant(spec, std::move(*object), depth);
  if (json::Array* items = tagged->rest.if_array()) return read_array_variant(spec, std::move(*items), depth);
  return fail_fatal(json::Error("internal error: tagged rest is neither a map nor a sequence"));
}

json::Result<DspExpr> to_result(Read<DspExpr>&& read) {
  if (!read) return std::unexpected(std::move(read.error().error));
  return std::move(*read);
}

}  // namespace

json::Result<DspExpr> dsp_expr_from_value(json::Value&& value) {
  return to_result(read_expr(std::move(value), TagMode::document, 0));
}

// Reading moves strings and lists out of the value, so a const input is cloned first.
json::Result<DspExpr> dsp_expr_from_value(const json::Value& value) { return dsp_expr_from_value(value.clone()); }

// Unlike dsp_expr_from_value, the root itself is read as nested, so it may carry an integer tag.
json::Result<DspExpr> deserialize_dsp_expr(json::Value&& value) {
  return to_result(read_expr(std::move(value), TagMode::nested, 0));
}

json::Result<DspExpr> dispatch_dsp_expr_variant(const json::Value& value) {
  return to_result(read_expr(value.clone(), TagMode::nested, 0));
}

// Gives the reader's own error for an unknown tag, where expr_kind_from_tag gives none.
json::Result<ExprKind> dsp_expr_tag_from_str(std::string_view tag) {
  auto index = json::match_variant(all_tags(), tag);
  if (!index) return std::unexpected(std::move(index.error()));
  const auto kind = expr_kind_from_index(*index);
  if (!kind) return json::fail("internal error: op index out of range");
  return *kind;
}

json::Result<ExprKind> dsp_expr_tag_from_index(std::uint64_t index) {
  if (const auto kind = expr_kind_from_index(index)) return *kind;
  // The text states the open upper bound, so an index equal to kExprKindCount is named as the
  // first one out of range.
  std::string expecting = "variant index 0 <= i < ";
  json::append_u64(expecting, kExprKindCount);
  return std::unexpected(json::invalid_value(json::Value(index), expecting));
}

json::Result<std::vector<DspExpr>> deserialize_dsp_expr_vec(json::Value&& value) {
  // The list stands in for a node at depth 0, so its items start at depth 1.
  auto list = read_expr_list(std::move(value), 0);
  if (!list) return std::unexpected(std::move(list.error().error));
  return std::move(*list);
}

json::Result<LeafArg> deserialize_leaf_arg(json::Value&& value) {
  // A number or bind returns at once; an expression given here is read at depth 1, as if below a
  // root leaf.
  auto arg = read_leaf_arg(std::move(value), 0);
  if (!arg) return std::unexpected(std::move(arg.error().error));
  return std::move(*arg);
}

}  // namespace kivel::dsp_ir
