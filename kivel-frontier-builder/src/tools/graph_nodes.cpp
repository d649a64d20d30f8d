// The node and wire editing tools: add, connect, retune a route, disconnect,
// remove, set a param, bypass, set the output, swap an op, set a source.

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>
#include <utility>

#include <fmt/format.h>

#include "graph_texts.hpp"
#include "graph_tool_base.hpp"
#include "kivel/dsp_ir/osc_source.hpp"
#include "kivel/json/parse.hpp"
#include "kivel/node_graph/struct_arg.hpp"
#include "kivel/node_graph/validate.hpp"

namespace kivel::frontier_builder {

namespace {

using node_graph::IdKind;
using node_graph::ModAmount;
using node_graph::quoted;
using node_graph::to_string;
namespace t = graph_texts;

// Converts to whichever std::expected the caller returns, so steps with and without a result value
// can share it.
std::unexpected<std::string> refuse(std::string text) { return std::unexpected(std::move(text)); }

// Folds only a, so b must be given in lower case: "INF" against "inf" matches, while the swapped
// order does not.
bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const char x = a[i] >= 'A' && a[i] <= 'Z' ? static_cast<char>(a[i] - 'A' + 'a') : a[i];
    if (x != b[i]) return false;
  }
  return true;
}

// Compares against the ASCII range directly, so neither the locale nor a negative char matters, as
// they would with std::isdigit.
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The power of ten of the leading significant digit of a decimal text that
// has one (digits, optional fraction, optional exponent), for telling an
// overflow from an underflow.
long long magnitude_exponent(std::string_view body) {
  std::size_t i = 0;
  long long int_digits = 0;
  bool significant = false;
  while (i < body.size() && is_digit(body[i])) {
    // Leading zeros are skipped: "007.5" counts one integer digit, not three.
    significant = significant || body[i] != '0';
    if (significant) ++int_digits;
    ++i;
  }
  // "1234.5" has four integer digits, so lead is 3. With no significant integer digit, the
  // fraction below decides.
  long long lead = int_digits > 0 ? int_digits - 1 : 0;
  if (i < body.size() && body[i] == '.') {
    ++i;
    long long zeros = 0;
    while (int_digits == 0 && i < body.size() && body[i] == '0') ++zeros, ++i;
    // "0.00012" has three zeros after the point, so lead is -4, as in 1.2e-4.
    if (int_digits == 0) lead = -(zeros + 1);
    while (i < body.size() && is_digit(body[i])) ++i;
  }
  long long exponent = 0;
  if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
    ++i;
    const bool minus = i < body.size() && body[i] == '-';
    if (i < body.size() && (body[i] == '+' || body[i] == '-')) ++i;
    // The cap ends the accumulation before a long run of digits could overflow long long. Digits
    // are not checked here, because number_text has already matched the whole text.
    for (; i < body.size() && exponent < 1'000'000'000; ++i) exponent = exponent * 10 + (body[i] - '0');
    if (minus) exponent = -exponent;
  }
  // "12e400" gives 1 + 400 = 401, and "0.05e-400" gives -2 - 400 = -402.
  return lead + exponent;
}

// A text that reads as a floating-point number: an optional sign, then
// digits with an optional fraction and exponent, or inf, infinity or nan in
// any letter case.
std::optional<double> number_text(std::string_view s) {
  std::string_view body = s;
  bool negative = false;
  // std::from_chars takes no leading plus, so the sign comes off here and is applied at the end. A
  // second sign, as in "--5", then fails the digit scan.
  if (!body.empty() && (body.front() == '+' || body.front() == '-')) {
    negative = body.front() == '-';
    body.remove_prefix(1);
  }
  // The spelled-out values are matched before the digit scan, which would turn them away for
  // having no digits.
  if (ascii_iequals(body, "inf") || ascii_iequals(body, "infinity")) {
    return negative ? -HUGE_VAL : HUGE_VAL;
  }
  if (ascii_iequals(body, "nan")) return std::nan("");
  std::size_t i = 0;
  std::size_t digits = 0;
  while (i < body.size() && is_digit(body[i])) ++i, ++digits;
  if (i < body.size() && body[i] == '.') {
    ++i;
    while (i < body.size() && is_digit(body[i])) ++i, ++digits;
  }
  // The count covers both sides of the point, so "5." and ".5" pass while "." and an empty text do
  // not.
  if (digits == 0) return std::nullopt;
  if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
    ++i;
    if (i < body.size() && (body[i] == '+' || body[i] == '-')) ++i;
    std::size_t exp_digits = 0;
    while (i < body.size() && is_digit(body[i])) ++i, ++exp_digits;
    // An exponent mark needs digits after it, so "1e" and "1e+" are not numbers.
    if (exp_digits == 0) return std::nullopt;
  }
  // Text left over makes the whole string non-numeric: "5 Hz" gives nothing, where std::from_chars
  // alone would read 5 and stop.
  if (i != body.size()) return std::nullopt;
  double value = 0.0;
  const auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), value);
  if (ec == std::errc::result_out_of_range) {
    // std::from_chars leaves value untouched when the number is out of range, so the result is
    // chosen here: "1e400" becomes infinity and "1e-400" becomes zero.
    value = magnitude_exponent(body) > 0 ? HUGE_VAL : 0.0;
  } else if (ec != std::errc{} || end != body.data() + body.size()) {
    return std::nullopt;
  }
  return negative ? -value : value;
}

// ---- graph_add_node ----

struct BakedParams {
  // Plain numbers and structured arguments are kept apart because the graph calls that create a
  // node take them as two separate parameters.
  std::map<node_graph::ArgKey, double> args;
  node_graph::StructMap structs;
};

// The value decides the path: a number, or text that reads as one, must name a plain argument, and
// anything else must name a structured one. The text "0.5" is therefore never tried as a
// structured argument. A refusal discards whatever was collected before it.
std::expected<BakedParams, std::string> bake_params(const dsp_ir::OpSpec& op, const json::Object& params) {
  BakedParams out;
  // Members come in ascending name order: the first failing name decides.
  for (const json::Member& m : params) {
    std::optional<double> number;
    if (m.value.is_number()) {
      number = m.value.as_f64();
    } else if (const std::string* s = m.value.if_string()) {
      number = number_text(*s);
    }
    if (number) {
      const dsp_ir::ArgSpec* arg = op.arg(m.key);
      if (arg == nullptr) return refuse(fmt::format(fmt::runtime(t::kOpHasNoArg), quoted(op.name), quoted(m.key)));
      // Text can overflow to infinity as well as spell it out: "1e400" gets through number_text
      // and is stopped here.
      if (!std::isfinite(*number) && m.value.is_string()) {
        return refuse(fmt::format(fmt::runtime(t::kNonFiniteParam), quoted(m.key), quoted(*m.value.if_string())));
      }
      out.args[node_graph::ArgKey{arg}] = *number;
      continue;
    }
    const dsp_ir::StructArgSpec* sarg = op.struct_arg(m.key);
    if (sarg == nullptr) return refuse(fmt::format(fmt::runtime(t::kOpHasNoStructArg), quoted(op.name), quoted(m.key)));
    // The parser is given its own clone, since m belongs to the caller's const params.
    auto parsed = node_graph::parse_struct_arg(*sarg, m.value.clone());
    if (!parsed) return refuse(fmt::format(fmt::runtime(t::kStructArgUnreadable), quoted(m.key), parsed.error()));
    out.structs.insert_or_assign(node_graph::StructKey{sarg}, std::move(*parsed));
  }
  return out;
}

// ---- graph_connect ----

// A route's source as graph_connect's `from` names it.
std::string source_name(const Source& s) {
  // Reads s.node only when the source is not the graph input, so such a source must have its node
  // set.
  return s.is_graph_input() ? std::string("input") : to_string(*s.node);
}

// The step, then a note when the value was held to the argument's range.
// What a host slot that holds a node's argument does with the value just set as its base, or
// none when no slot holds it.
std::optional<std::string> held_by_slot_note(const NodeGraph& g, const spec::KivelSpec& s, std::size_t spec_node,
                                             const SetParamInput& in, double value) {
  // An id that find_node does not know, or an argument without a wire, gets no note.
  const node_graph::Node* n = g.find_node(in.node_id);
  const std::optional<node_graph::ArgState> state = n ? n->arg_wire(in.arg) : std::nullopt;
  if (!state || !state->wire) return std::nullopt;
  const wire::SlotWire w = *state->wire;
  const std::string arg = quoted(in.arg);
  const std::string node = to_string(in.node_id);
  const std::string slot(w.slot.name());
  // Only the id is read from the spec's node, because its graph has been moved into g for the
  // length of the edit.
  const spec::SpecNodeId& owner = s.graph.nodes[spec_node].id;
  for (const spec::ControlBinding& b : s.controls.bindings) {
    if (b.slot != w.slot) continue;
    for (std::size_t i = 0; i < b.targets.size(); ++i) {
      const spec::ParamTarget& target = b.targets[i];
      // The owner has to match as well as the wire, so a target on another dsp node cannot answer
      // for this argument.
      if (target.node_id != owner || target.param != w) continue;
      // A target may run downwards, and std::clamp requires the low bound first. For a target from
      // 0.8 to 0.2 and a value of 0.9, lo is 0.2, hi is 0.8 and plays is 0.8.
      const double lo = std::min(target.min, target.max);
      const double hi = std::max(target.min, target.max);
      const double plays = std::clamp(value, lo, hi);
      const std::string clamped =
          plays == value ? std::string()
                         : fmt::format(fmt::runtime(t::kMacroPlaysAs), node_graph::format_number(value),
                                       node_graph::format_number(plays));
      // The first matching target ends the search, and its place in the binding picks the wording.
      // The clamped part stays empty when the value already lies inside the target's range.
      return fmt::format(fmt::runtime(t::kParamHeldByMacro), arg, node, slot, quoted(b.label),
                         node_graph::format_number(lo), node_graph::format_number(hi),
                         i == 0 ? t::kMacroRestFirstTarget : t::kMacroRestOtherTarget, clamped, slot);
    }
  }
  // The argument is wired to a slot, but no binding on that slot has a target for it.
  return fmt::format(fmt::runtime(t::kParamHeldBySlot), arg, node, slot, slot);
}

// Holds a finite value to the argument's range before storing it and reports the change. With a
// range of 20 to 20000, a request for 30000 stores 20000 and adds a note giving both numbers. An
// id that names no node has no range here, so the value for a rack port goes to set_param_step as
// asked.
EditResult set_param_edit(NodeGraph& g, spec::KivelSpec& s, std::size_t spec_node, const SetParamInput& in) {
  const node_graph::Node* n = g.find_node(in.node_id);
  const dsp_ir::ArgSpec* arg = n ? n->op->arg(in.arg) : nullptr;
  const auto range = arg ? arg->kind.range() : std::nullopt;
  SetParamInput held = in;
  if (range && std::isfinite(in.value)) held.value = std::clamp(in.value, range->first, range->second);
  if (auto done = set_param_step(g, held); !done) return std::unexpected(std::move(done.error()));
  json::Array notes;
  if (held.value != in.value) {
    notes.push_back(json::Value(fmt::format(fmt::runtime(t::kParamClamped), in.value, quoted(in.arg), range->first,
                                            range->second, held.value)));
  }
  // Runs after the step and takes the held value, so the note speaks of what was stored and not of
  // what was asked.
  if (auto note = held_by_slot_note(g, s, spec_node, held, held.value)) notes.push_back(json::Value(std::move(*note)));
  json::Object answer;
  // The notes member is present only when there is something to say; otherwise the answer is an
  // empty object.
  if (!notes.empty()) answer.insert("notes", json::Value(std::move(notes)));
  return json::Value(std::move(answer));
}

// A mod route's answer: a note when the amount asked lies past −1..1, where it is held.
EditResult amount_answer(StepResult done, std::optional<double> asked, bool param_route) {
  // A refusal goes out before any note is considered, so a note always describes an amount that
  // was accepted.
  if (!done) return std::unexpected(std::move(done.error()));
  json::Object answer;
  if (param_route && asked && std::isfinite(*asked)) {
    // Repeats the clamp the steps apply, so both sides must keep using ModAmount::new_clamped for
    // the note to be true. An amount of 1.5 is stored as 1 and noted.
    const double stored = ModAmount::new_clamped(*asked).stored();
    if (stored != *asked) {
      answer.insert("notes", json::Value(json::Array{json::Value(fmt::format(
                                 fmt::runtime(t::kAmountClamped), node_graph::format_number(*asked),
                                 node_graph::format_number(stored)))}));
    }
  }
  return json::Value(std::move(answer));
}

EditResult connect_edit(NodeGraph& g, spec::KivelSpec&, std::size_t, const ConnectInput& in) {
  // The step has already run by the time amount_answer starts. An audio inlet passes false, and
  // connect_step refuses any amount given for one.
  return amount_answer(connect_step(g, in), in.amount, !in.inlet.is_audio());
}

EditResult set_mod_amount_edit(NodeGraph& g, spec::KivelSpec&, std::size_t, const SetModAmountInput& in) {
  // This input names a param directly, so the route is always a param route.
  return amount_answer(set_mod_amount_step(g, in), in.amount, true);
}

EditResult add_node_edit(NodeGraph& g, spec::KivelSpec&, std::size_t, const AddNodeInput& in) {
  auto id = add_node_step(g, in);
  if (!id) return std::unexpected(std::move(id.error()));
  // The new id goes back in the answer so that later edits can name the node.
  return json::Value(json::Object{{"node_id", json::Value(id->value)}});
}

// Wraps a step that has no result value in the signature graph_tool::make is given for the other
// edits. The spec and node index are left unnamed because these steps work on the graph alone.
#define KIVEL_PLAIN_EDIT(fn, Input, stepfn)                                          \
  EditResult fn(NodeGraph& g, spec::KivelSpec&, std::size_t, const Input& in) {      \
    return graph_tool::no_members(stepfn(g, in));                                    \
  }
KIVEL_PLAIN_EDIT(disconnect_edit, DisconnectInput, disconnect_step)
KIVEL_PLAIN_EDIT(remove_node_edit, NodeIdInput, remove_node_step)
KIVEL_PLAIN_EDIT(set_enabled_edit, SetEnabledInput, set_enabled_step)
KIVEL_PLAIN_EDIT(set_output_edit, NodeIdInput, set_output_step)
KIVEL_PLAIN_EDIT(swap_op_edit, SwapOpInput, swap_op_step)
KIVEL_PLAIN_EDIT(set_source_edit, SetSourceInput, set_source_step)
#undef KIVEL_PLAIN_EDIT

}  // namespace

// The op, its params and the rack are all checked before the graph is touched. The op has to come
// first, since the params are read against its spec.
std::expected<NodeId, std::string> add_node_step(NodeGraph& g, const AddNodeInput& in) {
  const auto op = dsp_ir::Op::from_name(in.op);
  if (!op) return refuse(fmt::format(fmt::runtime(t::kUnknownOp), quoted(in.op)));
  BakedParams baked;
  if (in.params) {
    auto b = bake_params(op->spec(), *in.params);
    if (!b) return std::unexpected(std::move(b.error()));
    baked = std::move(*b);
  }
  std::optional<NodeId> id;
  if (in.rack_id) {
    if (g.rack(*in.rack_id) == nullptr) {
      return refuse(fmt::format(fmt::runtime(t::kNoRackForNode), to_string(*in.rack_id)));
    }
    // The rack is known to exist by now, which lets an empty id below be reported as the id space
    // being used up.
    id = g.add_node_to_rack(*in.rack_id, *op, baked.args, std::move(baked.structs));
  } else {
    id = g.push_node(*op, baked.args, std::move(baked.structs));
  }
  if (!id) return refuse("the graph has no node ids left (the 32-bit id space is used up)");
  return *id;
}

// Checks the destination, then the source, then whether the two ends may be joined, and changes
// the graph only after all of them pass. Each refusal therefore leaves the existing wires as they
// were.
StepResult connect_step(NodeGraph& g, const ConnectInput& in) {
  switch (g.resolve_id(in.to)) {
    case IdKind::nothing: return refuse(fmt::format(fmt::runtime(t::kNodeDoesNotExist), to_string(in.to)));
    case IdKind::rack: {
      if (in.inlet.is_audio()) return refuse(fmt::format(fmt::runtime(t::kAudioIntoRack), to_string(in.to)));
      // The lookup can be dereferenced because resolve_id has just said the id is a rack. From
      // outside, a rack takes modulation only through a port it publishes.
      if (g.rack(in.to)->port(*in.inlet.param) == nullptr) {
        return refuse(fmt::format(fmt::runtime(t::kRackPublishesNoPort), to_string(in.to), quoted(*in.inlet.param)));
      }
      break;
    }
    case IdKind::node: {
      // The same checks validation makes, at the door: a wire the op cannot take never reaches
      // the stored spec, where it would only break the next compile.
      const node_graph::Node* target = g.node(in.to);
      if (in.inlet.is_audio()) {
        // An op with zero inputs has nowhere to take audio in.
        if (target->op->inputs == 0) {
          return refuse(node_graph::GraphDiagnostic::audio_inlet_on_source(target->id, std::string(target->op.name()))
                            .message());
        }
      } else if (!target->op->arg(*in.inlet.param)) {
        return refuse(node_graph::GraphDiagnostic::unknown_param_inlet(target->id, std::string(target->op.name()),
                                                                       *in.inlet.param)
                          .message());
      }
      break;
    }
  }
  // A route may start at a node or at a rack. The graph input is tested first because it has no
  // node id to look up.
  if (!in.from.is_graph_input() && g.node(*in.from.node) == nullptr && g.rack(*in.from.node) == nullptr) {
    return refuse(fmt::format(fmt::runtime(t::kSourceDoesNotExist), to_string(*in.from.node)));
  }
  // Placed after the existence checks, so both ends can be found in the graph when their domains
  // are compared.
  if (auto d = node_graph::check_cross_domain_edge(g, in.from, in.to, in.inlet)) return refuse(d->message());
  if (in.inlet.is_audio()) {
    // An amount belongs to param routes only, and it is refused here instead of being silently
    // dropped.
    if (in.amount) return refuse(std::string(t::kAmountOnAudioInlet));
    g.connect(in.from, in.to, in.inlet);
    return {};
  }
  const std::string& param = *in.inlet.param;
  // The amount is the one asked for, else the one the route already has, else 1. Connecting a
  // route held at 0.3 again without an amount therefore keeps 0.3 and does not reset it to full
  // depth.
  ModAmount amount = ModAmount::new_clamped(1.0);
  if (in.amount) {
    amount = ModAmount::new_clamped(*in.amount);
  } else if (auto kept = g.mod_amount(in.from, in.to, param)) {
    amount = *kept;
  }
  g.connect_with_amount(in.from, in.to, param, amount);
  return {};
}

// Changes an existing route and does not create one: a false result from the graph is reported as
// a missing route.
StepResult set_mod_amount_step(NodeGraph& g, const SetModAmountInput& in) {
  if (!g.set_mod_amount(in.from, in.to, in.param, ModAmount::new_clamped(in.amount))) {
    return refuse(fmt::format(fmt::runtime(t::kNoRoute), source_name(in.from), to_string(in.to), in.param));
  }
  return {};
}

// Reports success whatever the graph did, so asking to disconnect an inlet is not refused here.
StepResult disconnect_step(NodeGraph& g, const DisconnectInput& in) {
  g.disconnect(in.to, in.inlet);
  return {};
}

// Like disconnect_step, this has no refusal of its own and does not look the id up first.
StepResult remove_node_step(NodeGraph& g, const NodeIdInput& in) {
  g.remove_node(in.node_id);
  return {};
}

// Accepts a node with one of its arguments or a rack with one of its ports, and tells a wrong id
// from a wrong name. It does not clamp: set_param_edit does that beforehand, so a direct caller
// must pass the value it wants stored.
StepResult set_param_step(NodeGraph& g, const SetParamInput& in) {
  if (const node_graph::Node* n = g.find_node(in.node_id)) {
    if (n->op->arg(in.arg) == nullptr) {
      return refuse(fmt::format(fmt::runtime(t::kNodeHasNoArg), to_string(in.node_id), n->op.name(), quoted(in.arg)));
    }
  } else if (const node_graph::Rack* r = g.rack(in.node_id)) {
    if (r->port(in.arg) == nullptr) {
      return refuse(fmt::format(fmt::runtime(t::kRackHasNoPort), to_string(in.node_id), quoted(in.arg)));
    }
  } else {
    return refuse(fmt::format(fmt::runtime(t::kNodeDoesNotExist), to_string(in.node_id)));
  }
  // The id and name are known to be good here, so a refusal at this point is about setting the
  // value itself.
  if (!g.set_arg(in.node_id, in.arg, in.value)) {
    return refuse(fmt::format(fmt::runtime(t::kCouldNotSetArg), to_string(in.node_id), quoted(in.arg),
                              node_graph::format_number(in.value)));
  }
  return {};
}

// Relies on the graph's own lookup, whose false result covers both nodes and racks.
StepResult set_enabled_step(NodeGraph& g, const SetEnabledInput& in) {
  if (!g.set_enabled(in.node_id, in.enabled)) {
    return refuse(fmt::format(fmt::runtime(t::kNoNodeOrRack), to_string(in.node_id)));
  }
  return {};
}

StepResult set_output_step(NodeGraph& g, const NodeIdInput& in) {
  if (!g.has_node(in.node_id)) return refuse(fmt::format(fmt::runtime(t::kNodeDoesNotExist), to_string(in.node_id)));
  // An envelope or LFO as the output would play its contour as audio.
  if (const node_graph::Node* n = g.find_node(in.node_id)) {
    // An id that passes has_node but that find_node does not return skips this domain check.
    const dsp_ir::SignalDomain emits = n->op.spec().emits;
    // Passthrough is let through along with audio, as such an op is not one that emits a control
    // signal of its own.
    if (emits != dsp_ir::SignalDomain::audio && emits != dsp_ir::SignalDomain::passthrough) {
      return refuse(fmt::format(fmt::runtime(t::kOutputNotAudio), to_string(in.node_id), n->op.name(),
                                dsp_ir::enum_name(emits)));
    }
  }
  // Assigned last, so a refused request leaves the previous output in place.
  g.output = in.node_id;
  return {};
}

// The graph judges both the node id and the new op name; its error text is passed on as the
// refusal.
StepResult swap_op_step(NodeGraph& g, const SwapOpInput& in) {
  if (auto r = g.swap_op(in.node_id, in.op); !r) return refuse(r.error().message());
  return {};
}

StepResult set_source_step(NodeGraph& g, const SetSourceInput& in) {
  // A clone, because the value may be replaced below and is then moved into the reader, while the
  // input stays const.
  json::Value value = in.source.clone();
  // s points into value, so it must not be used once the parsed result has been assigned over it.
  if (const std::string* s = value.if_string()) {
    // JSON text of a source reads as that source; other text stays text.
    if (auto parsed = json::parse(*s)) value = std::move(*parsed);
  }
  // The source is read before the node is looked up, so a bad source is reported even when the
  // node id is wrong too.
  auto source = dsp_ir::read_osc_source(std::move(value));
  if (!source) return refuse(fmt::format(fmt::runtime(t::kInvalidSource), source.error().message()));
  const node_graph::Node* n = g.node(in.node_id);
  // Finds the argument by its kind, so the step does not depend on what each op calls it. A
  // missing node and an op with no source argument both end in the same refusal.
  const dsp_ir::StructArgSpec* arg =
      n == nullptr ? nullptr : n->op->struct_arg_of_kind(dsp_ir::StructArgKind::source);
  if (arg == nullptr) return refuse(fmt::format(fmt::runtime(t::kNotAnOscillator), to_string(in.node_id)));
  if (!g.set_struct_arg(in.node_id, arg->name, dsp_ir::StructArg{std::move(*source)})) {
    return refuse(fmt::format(fmt::runtime(t::kNodeDoesNotExist), to_string(in.node_id)));
  }
  return {};
}

// Ties together the tool's name, its input type, the parser for that input and the edit to run.
// The parser and the edit must agree on the input struct given as the template argument.
std::unique_ptr<Tool> make_graph_add_node_tool(SharedSpecStore store) {
  return graph_tool::make<AddNodeInput>("graph_add_node", kAddNodeInputType, parse_add_node_input, add_node_edit,
                                        std::move(store));
}
std::unique_ptr<Tool> make_graph_connect_tool(SharedSpecStore store) {
  return graph_tool::make<ConnectInput>("graph_connect", kConnectInputType, parse_connect_input, connect_edit,
                                        std::move(store));
}
std::unique_ptr<Tool> make_set_mod_amount_tool(SharedSpecStore store) {
  return graph_tool::make<SetModAmountInput>("set_mod_amount", kSetModAmountInputType, parse_set_mod_amount_input,
                                             set_mod_amount_edit, std::move(store));
}
std::unique_ptr<Tool> make_graph_disconnect_tool(SharedSpecStore store) {
  return graph_tool::make<DisconnectInput>("graph_disconnect", kDisconnectInputType, parse_disconnect_input,
                                           disconnect_edit, std::move(store));
}
// Shares its input type and parser with graph_set_output, so a change to NodeIdInput reaches both
// tools.
std::unique_ptr<Tool> make_graph_remove_node_tool(SharedSpecStore store) {
  return graph_tool::make<NodeIdInput>("graph_remove_node", kNodeIdInputType, parse_node_id_input, remove_node_edit,
                                       std::move(store));
}
// Goes through set_param_edit and not the bare step, which is where the clamping and the notes
// come from.
std::unique_ptr<Tool> make_graph_set_param_tool(SharedSpecStore store) {
  return graph_tool::make<SetParamInput>("graph_set_param", kSetParamInputType, parse_set_param_input, set_param_edit,
                                         std::move(store));
}
std::unique_ptr<Tool> make_graph_set_enabled_tool(SharedSpecStore store) {
  return graph_tool::make<SetEnabledInput>("graph_set_enabled", kSetEnabledInputType, parse_set_enabled_input,
                                           set_enabled_edit, std::move(store));
}
std::unique_ptr<Tool> make_graph_set_output_tool(SharedSpecStore store) {
  return graph_tool::make<NodeIdInput>("graph_set_output", kNodeIdInputType, parse_node_id_input, set_output_edit,
                                       std::move(store));
}
std::unique_ptr<Tool> make_graph_swap_op_tool(SharedSpecStore store) {
  return graph_tool::make<SwapOpInput>("graph_swap_op", kSwapOpInputType, parse_swap_op_input, swap_op_edit,
                                       std::move(store));
}
// The edit comes from KIVEL_PLAIN_EDIT, so a success carries no notes or ids.
std::unique_ptr<Tool> make_graph_set_source_tool(SharedSpecStore store) {
  return graph_tool::make<SetSourceInput>("graph_set_source", kSetSourceInputType, parse_set_source_input,
                                          set_source_edit, std::move(store));
}

}  // namespace kivel::frontier_builder
