/*
 * Gives the expression tree its behaviour: a DspExpr node is one of five structural forms holding
 * child expressions, or a leaf op whose arguments are numbers, binds or nested expressions. Tags
 * and declared members come from the member table and argument positions from the op catalogue, so
 * a leaf's two lists make sense only while both agree. make_leaf builds a leaf from named values
 * and fills the gaps with defaults. tunable_leaf_args walks a finished tree and lists its plain
 * numbers with their path, range and role.
 */
#include "kivel/dsp_ir/expr.hpp"

#include <string>
#include <utility>

#include "expr_build.hpp"
#include "expr_table.hpp"
#include "kivel/dsp_ir/op_catalog.hpp"
#include "kivel/json/error.hpp"

namespace kivel::dsp_ir {

namespace {

// The reader's wording for a name the op does not have.
ExprError unknown_member(const expr_table::VariantSpec& spec, std::string_view name) {
  // The error carries the op's full member list, arguments and struct fields alike, whichever of
  // the two lists the unknown name was given in.
  std::vector<std::string_view> names;
  for (const auto& member : spec.members) names.push_back(member.name);
  return ExprError{json::unknown_field(name, names).message()};
}

}  // namespace

std::string_view expr_kind_tag(ExprKind kind) noexcept { return expr_table::variant_spec(kind).tag; }

std::string_view expr_kind_variant_name(ExprKind kind) noexcept {
  return expr_table::variant_spec(kind).variant_name;
}

// Exact, case-sensitive match over the whole table; an unknown tag gives none and no error text,
// unlike dsp_expr_tag_from_str.
std::optional<ExprKind> expr_kind_from_tag(std::string_view tag) noexcept {
  for (const auto& spec : expr_table::all_variants()) {
    if (spec.tag == tag) return spec.kind;
  }
  return std::nullopt;
}

// The range is tested on the full 64-bit value before the cast, which could otherwise yield a kind
// without a table entry. An index equal to kExprKindCount is already refused.
std::optional<ExprKind> expr_kind_from_index(std::uint64_t index) noexcept {
  if (index >= kExprKindCount) return std::nullopt;
  return static_cast<ExprKind>(index);
}

// Relies on the five structural kinds having the values 0 to 4. A leaf kind placed among them
// would be refused by make_leaf and report no struct names.
bool is_structural(ExprKind kind) noexcept { return static_cast<std::uint8_t>(kind) <= 4; }

// LeafArg -------------------------------------------------------------------

LeafArg::LeafArg(double number) noexcept : value_(number) {}
LeafArg::LeafArg(Bind bind) : value_(std::move(bind)) {}
LeafArg::LeafArg(DspExpr expr) : value_(Box<DspExpr>(std::move(expr))) {}
// Defaulted here, where expr.hpp has been read in full and DspExpr is complete, since copying or
// destroying the boxed alternative needs the whole type.
LeafArg::LeafArg(const LeafArg&) = default;
LeafArg::LeafArg(LeafArg&&) noexcept = default;
LeafArg& LeafArg::operator=(const LeafArg&) = default;
LeafArg& LeafArg::operator=(LeafArg&&) noexcept = default;
LeafArg::~LeafArg() = default;

const double* LeafArg::number() const noexcept { return std::get_if<double>(&value_); }
const Bind* LeafArg::bind() const noexcept { return std::get_if<Bind>(&value_); }
const DspExpr* LeafArg::expr() const noexcept {
  const auto* boxed = std::get_if<Box<DspExpr>>(&value_);
  return boxed ? boxed->get() : nullptr;
}

// Arguments of different forms are unequal, even a number and an expression that would yield that
// number. Testing the index first also means other.number() and other.bind() cannot be null below.
// A NaN number is unequal to itself, so a tree holding one does not equal its own copy.
bool LeafArg::operator==(const LeafArg& other) const {
  if (value_.index() != other.value_.index()) return false;
  if (const double* n = number()) return *n == *other.number();
  if (const Bind* b = bind()) return *b == *other.bind();
  // An empty box equals only another empty box; past this test both pointers can be dereferenced.
  if (expr() == nullptr || other.expr() == nullptr) return expr() == other.expr();
  return *expr() == *other.expr();
}

// Structural variants --------------------------------------------------------

bool operator==(const Chain& a, const Chain& b) { return a.stages == b.stages; }
// Children are compared in order and in depth, so the same branches in another order make two
// unequal nodes.
bool operator==(const Parallel& a, const Parallel& b) { return a.branches == b.branches; }
bool operator==(const Bus& a, const Bus& b) { return a.branches == b.branches; }
bool operator==(const Branch& a, const Branch& b) { return a.branches == b.branches; }
bool operator==(const Feedback& a, const Feedback& b) {
  if (a.body.get() == nullptr || b.body.get() == nullptr) return a.body.get() == b.body.get();
  return *a.body == *b.body;
}

// LeafExpr -------------------------------------------------------------------

const LeafArg* LeafExpr::arg(std::string_view name) const noexcept {
  // Arguments are stored in catalogue order, so the name is turned into a catalogue position and
  // not into one in the member table. Null means an op or name the catalogue does not have, or a
  // leaf whose list ends before that position.
  const auto op = Op::from_name(op_name());
  if (!op) return nullptr;
  const auto index = expr_table::catalog_arg_index(op->spec(), name);
  if (!index || *index >= args_.size()) return nullptr;
  return &args_[*index];
}

LeafArg* LeafExpr::arg(std::string_view name) noexcept {
  // as_const selects the const overload; without it this function would call itself forever.
  // Casting const away is valid because this object is not const.
  return const_cast<LeafArg*>(std::as_const(*this).arg(name));
}

const StructField* LeafExpr::struct_field(std::string_view name) const noexcept {
  // Struct fields are stored in declared order with the arguments left out, so only members that
  // are not Leaf advance the index. With members leaf, struct, leaf, struct, the second struct has
  // index 1.
  std::size_t index = 0;
  for (const auto& member : expr_table::variant_spec(kind_).members) {
    if (member.kind == expr_table::MemberKind::Leaf) continue;
    if (member.name == name) return index < structs_.size() ? &structs_[index] : nullptr;
    ++index;
  }
  return nullptr;
}

StructField* LeafExpr::struct_field(std::string_view name) noexcept {
  return const_cast<StructField*>(std::as_const(*this).struct_field(name));
}

std::vector<std::string_view> LeafExpr::struct_names(ExprKind kind) {
  std::vector<std::string_view> names;
  // The children of a structural kind are not Leaf members either and would be listed as struct
  // fields without this return.
  if (is_structural(kind)) return names;
  for (const auto& member : expr_table::variant_spec(kind).members) {
    if (member.kind != expr_table::MemberKind::Leaf) names.push_back(member.name);
  }
  return names;
}

// Defaults are stored like given values, so a leaf with a default written out equals one that left
// it to be filled in.
bool LeafExpr::operator==(const LeafExpr& other) const {
  return kind_ == other.kind_ && args_ == other.args_ && structs_ == other.structs_;
}

// DspExpr --------------------------------------------------------------------

ExprKind DspExpr::kind() const noexcept {
  switch (node_.index()) {
    case 0: return ExprKind::Chain;
    case 1: return ExprKind::Parallel;
    case 2: return ExprKind::Bus;
    case 3: return ExprKind::Branch;
    case 4: return ExprKind::Feedback;
    default: break;
  }
  // Index 5 and up is a leaf, which knows its own kind; Pass is the fallback when no leaf can be
  // had.
  const LeafExpr* l = leaf();
  return l ? l->kind() : ExprKind::Pass;
}

const LeafArg* DspExpr::leaf_arg(std::string_view name) const noexcept {
  const LeafExpr* l = leaf();
  return l ? l->arg(name) : nullptr;
}

bool DspExpr::operator==(const DspExpr& other) const { return node_ == other.node_; }

DspExpr DspExpr::feedback(DspExpr body) { return DspExpr(Feedback{Box<DspExpr>(std::move(body))}); }

// Defaults and construction --------------------------------------------------

std::expected<LeafArg, ExprError> catalog_default(std::string_view op, std::string_view arg) {
  // An unknown op, an unknown argument and an argument without a default all end in the same
  // error. For op "foo" and argument "bar" it reads "catalog is missing default for foo.bar".
  if (const auto found = Op::from_name(op)) {
    if (const ArgSpec* spec = found->spec().arg(arg); spec && spec->default_value) {
      return LeafArg(*spec->default_value);
    }
  }
  std::string text = "catalog is missing default for ";
  text += op;
  text += '.';
  text += arg;
  return std::unexpected(ExprError{std::move(text)});
}

// Given values are first put into their slots by name, then members still empty are settled in
// declared order. Unknown argument names are therefore reported before unknown struct names, and
// both before a missing member. Aliases are not accepted here, and when a name is given twice the
// later value replaces the earlier one.
std::expected<DspExpr, ExprError> make_leaf(ExprKind kind, std::vector<NamedArg> args,
                                            std::vector<NamedStruct> structs) {
  if (is_structural(kind)) {
    return std::unexpected(ExprError{std::string(expr_kind_tag(kind)) + " is not a leaf op"});
  }
  const auto& spec = expr_table::variant_spec(kind);
  const auto& resolved = expr_table::resolved(kind);
  // The slot indexes are used below without a bounds check, so a member table that did not resolve
  // against the catalogue has to stop here.
  if (!resolved.ok) {
    return std::unexpected(ExprError{"catalog does not match expression op " + std::string(spec.tag)});
  }
  // An empty optional marks a member not given, which keeps it apart from one given with its
  // default value.
  std::vector<std::optional<LeafArg>> arg_values(resolved.arg_count);
  std::vector<std::optional<StructField>> struct_values(resolved.struct_count);

  for (auto& given : args) {
    bool placed = false;
    for (std::size_t m = 0; m < spec.members.size(); ++m) {
      const auto& member = spec.members[m];
      if (member.kind != expr_table::MemberKind::Leaf || member.name != given.name) continue;
      // The slot index is the position in the stored list, not the member's position m, as
      // arguments and struct fields are counted apart.
      arg_values[resolved.slots[m].index] = std::move(given.value);
      placed = true;
      break;
    }
    if (!placed) return std::unexpected(unknown_member(spec, given.name));
  }
  for (auto& given : structs) {
    bool placed = false;
    for (std::size_t m = 0; m < spec.members.size(); ++m) {
      const auto& member = spec.members[m];
      if (member.kind == expr_table::MemberKind::Leaf || member.name != given.name) continue;
      struct_values[resolved.slots[m].index] = std::move(given.value);
      placed = true;
      break;
    }
    if (!placed) return std::unexpected(unknown_member(spec, given.name));
  }

  std::vector<LeafArg> final_args;
  std::vector<StructField> final_structs;
  final_args.reserve(arg_values.size());
  final_structs.reserve(struct_values.size());
  // Declared order decides which fault is reported when several members are missing: the first one
  // that cannot be settled.
  for (std::size_t m = 0; m < spec.members.size(); ++m) {
    const auto& member = spec.members[m];
    const auto& slot = resolved.slots[m];
    const bool is_arg = member.kind == expr_table::MemberKind::Leaf;
    const bool present = is_arg ? arg_values[slot.index].has_value() : struct_values[slot.index].has_value();
    if (present) continue;
    switch (member.missing) {
      case expr_table::MemberDefault::Required:
        return std::unexpected(ExprError{json::missing_field(member.name).message()});
      // A catalogue default is a number and goes into the argument list, a fixed default into the
      // struct list. The table must therefore use Catalog for Leaf members and Fixed for the
      // others.
      case expr_table::MemberDefault::Catalog: {
        auto value = catalog_default(spec.tag, member.name);
        if (!value) return std::unexpected(value.error());
        arg_values[slot.index] = std::move(*value);
        break;
      }
      case expr_table::MemberDefault::Fixed:
        struct_values[slot.index] = expr_table::fixed_default(member.kind);
        break;
    }
  }
  // The loop above returned or filled the slot of each member, so the optionals are dereferenced
  // without a test.
  for (auto& value : arg_values) final_args.push_back(std::move(*value));
  for (auto& value : struct_values) final_structs.push_back(std::move(*value));
  return DspExpr(LeafExprAccess::make(kind, std::move(final_args), std::move(final_structs)));
}

// Tunable-argument walk ------------------------------------------------------

std::string_view tunable_kind_name(TunableKind kind) noexcept {
  // There is no default case, so a compiler can warn about an enumerator without a name; the last
  // return takes values outside the enumeration.
  switch (kind) {
    case TunableKind::FilterCutoff: return "filter_cutoff";
    case TunableKind::FilterQ: return "filter_q";
    case TunableKind::FeedbackGain: return "feedback_gain";
    case TunableKind::OutputGain: return "output_gain";
    case TunableKind::OscillatorFreq: return "oscillator_freq";
    case TunableKind::DelayTime: return "delay_time";
    case TunableKind::FeedbackDelayTime: return "feedback_delay_time";
    case TunableKind::DcValue: return "dc_value";
    case TunableKind::EnvelopeTime: return "envelope_time";
    case TunableKind::Generic: return "generic";
  }
  return "generic";
}

std::string_view control_class_name(ControlClass cls) noexcept {
  return cls == ControlClass::Macro ? "macro" : "setting";
}

namespace {

// Only delay and gain roles depend on the surroundings: delay_time gives DelayTime outside a
// feedback body and FeedbackDelayTime inside one. A gain and a gain in decibels get the same kind,
// so the kind alone does not tell the unit.
TunableKind kind_of_role(ArgRole role, bool in_feedback) noexcept {
  switch (role) {
    case ArgRole::cutoff: return TunableKind::FilterCutoff;
    case ArgRole::resonance: return TunableKind::FilterQ;
    case ArgRole::frequency: return TunableKind::OscillatorFreq;
    case ArgRole::dc_value: return TunableKind::DcValue;
    case ArgRole::smoothing_time: return TunableKind::EnvelopeTime;
    case ArgRole::delay_time: return in_feedback ? TunableKind::FeedbackDelayTime : TunableKind::DelayTime;
    case ArgRole::gain:
    case ArgRole::gain_db: return in_feedback ? TunableKind::FeedbackGain : TunableKind::OutputGain;
    case ArgRole::signal_inlet:
    case ArgRole::generic: return TunableKind::Generic;
  }
  return TunableKind::Generic;
}

// One walk shares a single path, pushed before each child and popped after it, so on entry to a
// node it holds exactly the steps from the root. A step is a child index or, below a leaf, an
// argument name.
struct TunableWalk {
  std::vector<TunableLeafArg>& out;
  std::vector<PathStep> path;

  void walk_list(const std::vector<DspExpr>& items, bool in_feedback, std::size_t depth) {
    for (std::size_t i = 0; i < items.size(); ++i) {
      path.emplace_back(i);
      walk(items[i], in_feedback, depth + 1);
      path.pop_back();
    }
  }

  void walk(const DspExpr& expr, bool in_feedback, std::size_t depth) {
    // Trees built by the readers never exceed the bound; a deeper hand-built
    // tree is listed down to it rather than risking the stack.
    if (depth > kMaxExprDepth) return;
    const auto& node = expr.node();
    if (const auto* c = std::get_if<Chain>(&node)) return walk_list(c->stages, in_feedback, depth);
    if (const auto* p = std::get_if<Parallel>(&node)) return walk_list(p->branches, in_feedback, depth);
    if (const auto* b = std::get_if<Bus>(&node)) return walk_list(b->branches, in_feedback, depth);
    if (const auto* b = std::get_if<Branch>(&node)) return walk_list(b->branches, in_feedback, depth);
    if (const auto* f = std::get_if<Feedback>(&node)) {
      if (f->body.get() == nullptr) return;
      // The single body counts as child 0. A leaf that is the body of a Feedback at stage 1 of a
      // root Chain has the path 1, 0.
      path.emplace_back(std::size_t{0});
      // Once set, the flag stays set for the whole subtree, including expressions nested in leaf
      // arguments.
      walk(*f->body, true, depth + 1);
      path.pop_back();
      return;
    }
    const LeafExpr* leaf = expr.leaf();
    if (!leaf) return;
    const auto op = Op::from_name(leaf->op_name());
    if (!op) return;
    const auto& cat_args = op->spec().args;
    // Both lists are in catalogue order, so one index serves for both; the shorter length keeps a
    // leaf with an incomplete list within bounds.
    const auto count = std::min(cat_args.size(), leaf->args().size());
    for (std::size_t i = 0; i < count; ++i) {
      const ArgSpec& spec = cat_args[i];
      const double* number = leaf->args()[i].number();
      // Binds and nested expressions have no number here. An enumerated argument is left out even
      // when it holds one.
      if (!number || spec.kind.tag == ArgKind::Tag::enum_) continue;
      TunableLeafArg entry;
      // The path is copied because the walk goes on changing its own.
      entry.path = path;
      entry.op = op->spec().name;
      entry.arg = spec.name;
      entry.current_value = *number;
      entry.min = spec.kind.min;
      entry.max = spec.kind.max;
      entry.bindable = spec.bindable();
      entry.control_class = spec.binding == ArgBinding::macro ? ControlClass::Macro : ControlClass::Setting;
      entry.kind = kind_of_role(spec.role, in_feedback);
      out.push_back(std::move(entry));
    }
    // A second pass, so that a leaf's own numbers come before those nested in its arguments. If
    // argument "a" is an expression and "b" a number, "b" is listed first and the entries below
    // "a" follow, their paths extended by "a".
    for (std::size_t i = 0; i < count; ++i) {
      const DspExpr* nested = leaf->args()[i].expr();
      if (!nested) continue;
      path.emplace_back(cat_args[i].name);
      walk(*nested, in_feedback, depth + 1);
      path.pop_back();
    }
  }
};

}  // namespace

std::vector<TunableLeafArg> tunable_leaf_args(const DspExpr& expr) {
  std::vector<TunableLeafArg> out;
  TunableWalk walker{out, {}};
  walker.walk(expr, false, 0);
  return out;
}

}  // namespace kivel::dsp_ir
