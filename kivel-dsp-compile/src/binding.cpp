/*
 * Turns the arguments of leaf ops into values or networks that audio kernels can read. An argument
 * arrives as a number, a slot bound by name, or a modulator unit waiting in the BindingContext,
 * and bind_leaf_arg turns it into a BoundArg holding a float, a shared cell or a network. The
 * consumer takes that as a signal through into_net, or as a parameter through into_param_source,
 * which may also return a driver network. The driver has to go to one of the attach functions,
 * because running it is what updates the parameter's cell. Failures travel back as DspCompileError
 * values.
 */
#include "kivel/dsp_compile/binding.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "kivel/audio_node/nodes.hpp"
#include "kivel/dsp_compile/leaf_factory.hpp"
#include "kivel/dsp_ir/op_catalog.hpp"
#include "kivel/json/error.hpp"
#include "per_sample.hpp"

namespace kivel::dsp_compile {

namespace an = audio_node;

ErrorPath error_path(LeafPath path) {
  ErrorPath out;
  out.reserve(path.size());
  for (std::uint32_t i : path) out.push_back(PathStep::index(i));
  return out;
}

// Renders a path for error texts: index steps 0 and 2 give "[Index(0), Index(2)]", and an empty
// path gives "[]".
std::string format_path(const ErrorPath& path) {
  std::string out = "[";
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (i > 0) out += ", ";
    if (const auto* index = std::get_if<std::uint32_t>(&path[i].value)) {
      out += fmt::format("Index({})", *index);
    } else {
      // A step that is not an index must hold a string, because std::get throws on any other
      // alternative.
      out += "Arg(" + json::debug_quote(std::get<std::string>(path[i].value)) + ")";
    }
  }
  out += "]";
  return out;
}

DspCompileError DspCompileError::slot_not_registered(LeafPath path, std::string_view op, std::string_view arg,
                                                     std::string_view wire) {
  DspCompileError e;
  e.kind = Kind::SlotNotRegistered;
  e.path = error_path(path);
  e.op = op;
  e.arg = arg;
  // For this kind detail carries the slot's name, which message() prints after the op and the
  // argument.
  e.detail = wire;
  return e;
}

DspCompileError DspCompileError::not_bindable(LeafPath path, std::string_view op, std::string_view arg) {
  DspCompileError e;
  e.kind = Kind::NotBindable;
  e.path = error_path(path);
  e.op = op;
  e.arg = arg;
  return e;
}

// Takes no path, so the field stays empty and message() leaves it out of the text for this kind.
DspCompileError DspCompileError::modulator_missing(std::string_view op, std::string_view arg) {
  DspCompileError e;
  e.kind = Kind::ModulatorMissing;
  e.op = op;
  e.arg = arg;
  return e;
}

DspCompileError DspCompileError::wrong_leaf_op(std::string_view expected, std::string_view found) {
  DspCompileError e;
  e.kind = Kind::WrongLeafOp;
  // op holds the expected name and detail the one found; message() relies on that order.
  e.op = expected;
  e.detail = found;
  return e;
}

DspCompileError DspCompileError::bad_arg_value(LeafPath path, std::string_view op, std::string_view arg,
                                               std::string_view detail) {
  DspCompileError e;
  e.kind = Kind::BadArgValue;
  e.path = error_path(path);
  e.op = op;
  e.arg = arg;
  e.detail = detail;
  return e;
}

// Takes a finished ErrorPath instead of a LeafPath, so the path may contain named argument steps
// as well as indices.
DspCompileError DspCompileError::net_composition(ErrorPath path, std::string_view message) {
  DspCompileError e;
  e.kind = Kind::NetComposition;
  e.path = std::move(path);
  e.detail = message;
  return e;
}

DspCompileError DspCompileError::internal(std::string_view text) {
  DspCompileError e;
  e.kind = Kind::Internal;
  e.detail = text;
  return e;
}

// Builds the text from whichever fields the kind uses; a, b and c change meaning with it. A
// ChainArity error at path [Index(1)] with a = 0, b = 2 and c = 1 reads "at path [Index(1)]: chain
// stage 0 produces 2 outputs but next stage expects 1 inputs". A new kind needs its own case, or
// its text falls through to the internal error after the switch.
std::string DspCompileError::message() const {
  const std::string p = format_path(path);
  switch (kind) {
    case Kind::ChainArity:
      return fmt::format("at path {}: chain stage {} produces {} outputs but next stage expects {} inputs", p, a, b,
                         c);
    case Kind::ParallelArity:
      return fmt::format("at path {}: parallel branches must share arity for stacking; got mixed shapes", p);
    case Kind::BusArity: return fmt::format("at path {}: bus branches must have identical input and output arity", p);
    case Kind::BranchArity: return fmt::format("at path {}: branch branches must accept the same input arity", p);
    case Kind::FeedbackArity:
      return fmt::format("at path {}: feedback body must have equal inputs and outputs; got {} in / {} out", p, a, b);
    case Kind::TooFewChildren:
      return fmt::format("at path {}: composition op {} requires at least {} child(ren), got {}", p, op, a, b);
    case Kind::NetComposition: return fmt::format("at path {}: net composition rejected: {}", p, detail);
    case Kind::SlotNotRegistered:
      return fmt::format(
          "at path {}: leaf op {} arg {} is bound to slot {}, but no shared value of the audio node library was "
          "registered for that slot",
          p, op, arg, detail);
    case Kind::NotBindable:
      return fmt::format("at path {}: leaf op {} arg {} does not support binding (only static values)", p, op, arg);
    case Kind::ModulatorMissing:
      return fmt::format(
          "leaf op {} arg {} is modulated but no modulator unit was supplied \u2014 the graph compiler must pass it "
          "via compile_leaf_with_modulators",
          op, arg);
    case Kind::WrongLeafOp: return fmt::format("expected leaf op {}, got {}", op, detail);
    case Kind::BadArgValue: return fmt::format("at path {}: {}.{}: {}", p, op, arg, detail);
    case Kind::Internal: return fmt::format("internal error: {}", detail);
  }
  return fmt::format("internal error: {}", detail);
}

DspCompileError net_error(const an::NetError& error, LeafPath path) {
  return DspCompileError::net_composition(error_path(path), error.message());
}

// Converts a NetResult to the Compiled form used here, so a refused composition keeps its own
// message and gains the leaf's path.
Compiled<NetPtr> net_ok(an::NetResult result, LeafPath path) {
  if (!result) return std::unexpected(net_error(result.error(), path));
  return std::move(*result);
}

// ---------------------------------------------------------------------------------------------

namespace {
NetPtr wrap_unit(UnitPtr unit) {
  // Wrapping one unit cannot fail for the small node units used here; a refusal would leave a
  // silent network of the same shape rather than a null pointer.
  const std::size_t in = unit ? unit->inputs() : 0;
  // Both counts are read before the unit is moved away, since the pointer is empty afterwards. A
  // null unit counts as no inputs and one output, the shape of a constant.
  const std::size_t out = unit ? unit->outputs() : 1;
  auto net = an::Net::wrap(std::move(unit));
  if (net) return std::move(*net);
  return std::make_unique<an::Net>(in, out);
}
}  // namespace

// Builds a new network on each call and leaves the source usable. A live value becomes a reader on
// the cell, so later writes to the cell can still reach the network, while a float is fixed at
// this point.
NetPtr ParamSource::to_net() const {
  if (const float* v = std::get_if<float>(&value)) return wrap_unit(std::make_unique<an::Constant>(*v));
  return wrap_unit(an::SharedReader::in_place_of_constant(std::get<SharedValue>(value)));
}

std::optional<float> BoundArg::constant_value() const {
  if (const float* v = std::get_if<float>(&value_)) return *v;
  return std::nullopt;
}

// Lends the network without giving up ownership; the result is null for a number or a live cell.
// The pointer must not be used to reach the network through this argument once into_net has moved
// it out.
const an::Net* BoundArg::network() const {
  const NetPtr* net = std::get_if<NetPtr>(&value_);
  return net ? net->get() : nullptr;
}

// Consumes the argument: a held network is moved out, not copied. A null network, which is also
// what a previous call leaves behind, becomes a constant 0.
NetPtr BoundArg::into_net() && {
  if (const float* v = std::get_if<float>(&value_)) return wrap_unit(std::make_unique<an::Constant>(*v));
  if (const SharedValue* cell = std::get_if<SharedValue>(&value_)) {
    return wrap_unit(an::SharedReader::in_place_of_constant(*cell));
  }
  NetPtr net = std::move(std::get<NetPtr>(value_));
  if (!net) return wrap_unit(std::make_unique<an::Constant>(0.0f));
  return net;
}

// Returns what the kernel reads and, for a modulated argument, the network that must run to keep
// that value current. Numbers and slots need no driver, so their second member is null, which the
// attach functions take as nothing to do.
std::pair<ParamSource, NetPtr> BoundArg::into_param_source() && {
  if (const float* v = std::get_if<float>(&value_)) return {ParamSource::constant(*v), nullptr};
  if (const SharedValue* cell = std::get_if<SharedValue>(&value_)) return {ParamSource::live(*cell), nullptr};
  // Private: a clone of the consumer gets its own cell, so two copies never share one driver.
  SharedValue fresh = SharedValue::private_cell(0.0f);
  // Numbers and cells have already returned, so into_net hands over the network here. It is
  // conformed first because the attach functions accept only a driver with one input and one
  // output.
  NetPtr mod = conform_mono(std::move(*this).into_net());
  // The monitor writes the cell; the zero gain makes the driver's output silence.
  auto driver = an::series(an::series(std::move(mod), std::make_unique<an::SharedMonitor>(fresh)),
                           std::make_unique<an::Scale>(0.0f));
  if (!driver) return {ParamSource::live(fresh), nullptr};
  return {ParamSource::live(fresh), std::move(*driver)};
}

// ---------------------------------------------------------------------------------------------

namespace {

// 96 dB, as a factor: 10^(96 / 20).
constexpr double kMaxGainDb = 96.0;
constexpr double kMaxGain = 63095.734448019;

// Arguments whose constant is the output's level or offset itself.
bool held_to_range(std::string_view op, std::string_view arg) {
  return (op == "dc" && arg == "value") || (op == "scale" && arg == "offset") || (op == "drywet" && arg == "wet") ||
         (op == "morph_hz" && arg == "morph");
}

// Validation only warns about a plain value outside its range; where the kernel would turn it
// into a huge or NaN output it is held here: values in dB to +-96 dB (or the catalogue's range
// where that is wider), linear gains and factors to the same 96 dB, levels and offsets to their
// catalogue range. A value inside those bounds is used as it is.
const dsp_ir::ArgSpec* arg_spec(std::string_view op, std::string_view arg) {
  // An op name missing from the catalogue gives null, which callers treat as having no range and
  // no default.
  const auto found = dsp_ir::Op::from_name(op);
  return found ? (*found)->arg(arg) : nullptr;
}

// Narrows a number to float, clamping it first where the argument's unit calls for it. A decibel
// argument with a range of -60 to 24 gets the bounds -96 to 96, so 200 becomes 96 and 30 stays 30.
// Without a range, or for NaN, the value is converted unclamped.
float held_constant(std::string_view op, std::string_view arg, double v) {
  const dsp_ir::ArgSpec* spec = arg_spec(op, arg);
  const auto range = spec ? spec->kind.range() : std::nullopt;
  if (!range || std::isnan(v)) return static_cast<float>(v);
  double lo = range->first;
  double hi = range->second;
  switch (spec->display_unit) {
    case dsp_ir::DisplayUnit::decibels:
      lo = std::min(lo, -kMaxGainDb);
      hi = std::max(hi, kMaxGainDb);
      break;
    case dsp_ir::DisplayUnit::gain:
    case dsp_ir::DisplayUnit::multiplier:
      // The bounds are made symmetric so that negative, phase-inverting factors survive. A range
      // of 0 to 2 gives hi = 63095.73 and lo = -63095.73; hi must be set first, as lo is derived
      // from it.
      hi = std::max({kMaxGain, std::fabs(lo), std::fabs(hi)});
      lo = -hi;
      break;
    default:
      // Arguments in other units pass unclamped unless they are on the short list above, which
      // keeps the catalogue range unwidened.
      if (!held_to_range(op, arg)) return static_cast<float>(v);
  }
  return static_cast<float>(std::clamp(v, lo, hi));
}

}  // namespace

std::optional<SharedValue> resolve_arg_slot(const LeafResolver& resolver, std::string_view wire,
                                            const dsp_ir::ArgSpec* spec) {
  // An unregistered slot returns empty before the spec is looked at; bind_leaf_arg turns that into
  // SlotNotRegistered.
  auto cell = resolver.resolve_slot(wire);
  if (!cell) return cell;
  constexpr float kMax = std::numeric_limits<float>::max();
  const auto range = spec ? spec->kind.range() : std::nullopt;
  // The ends are sorted, so a range listed as 10 to 1 still gives lo = 1 and hi = 10. Unlike
  // held_constant, this applies the catalogue range to every unit and does not widen it to 96 dB.
  // Without a range the bounds are the largest finite floats.
  const float lo = range ? static_cast<float>(std::min(range->first, range->second)) : -kMax;
  const float hi = range ? static_cast<float>(std::max(range->first, range->second)) : kMax;
  std::optional<float> fallback;
  if (spec && spec->default_value) fallback = static_cast<float>(*spec->default_value);
  return cell->bounded(lo, hi, fallback);
}

// Tries number, then slot, then modulator. The first two leave ctx untouched; an argument that is
// neither must have a unit stored in ctx.param_units under its name.
Compiled<BoundArg> bind_leaf_arg(const dsp_ir::LeafArg& arg, const LeafResolver& resolver, BindingContext& ctx,
                                 std::string_view op, std::string_view arg_name, LeafPath path) {
  if (const double* number = arg.number()) return BoundArg::constant(held_constant(op, arg_name, *number));
  if (const dsp_ir::Bind* bind = arg.bind()) {
    auto cell = resolve_arg_slot(resolver, bind->bind, arg_spec(op, arg_name));
    if (!cell) return std::unexpected(DspCompileError::slot_not_registered(path, op, arg_name, bind->bind));
    return BoundArg::live(std::move(*cell));
  }
  auto it = ctx.param_units.find(arg_name);
  if (it == ctx.param_units.end() || !it->second) {
    // A null entry is removed too, so it fails in the same way as an absent one and does not
    // linger in the context.
    if (it != ctx.param_units.end()) ctx.param_units.erase(it);
    return std::unexpected(DspCompileError::modulator_missing(op, arg_name));
  }
  UnitPtr unit = std::move(it->second);
  // A modulator is used once: binding the same argument name again from this context reports
  // ModulatorMissing unless a new unit is stored.
  ctx.param_units.erase(it);
  auto net = an::Net::wrap(std::move(unit));
  if (!net) return std::unexpected(net_error(net.error(), path));
  return BoundArg::modulated(std::move(*net));
}

// For consumers that want the argument as a signal: a number still goes through the clamping in
// bind_leaf_arg before it becomes a constant network.
Compiled<NetPtr> leaf_arg_network(const dsp_ir::LeafArg& arg, const LeafResolver& resolver, BindingContext& ctx,
                                  std::string_view op, std::string_view arg_name, LeafPath path) {
  auto bound = bind_leaf_arg(arg, resolver, ctx, op, arg_name, path);
  if (!bound) return std::unexpected(std::move(bound.error()));
  return std::move(*bound).into_net();
}

Compiled<NetPtr> bind_key_arg(const dsp_ir::LeafArg& arg, const LeafResolver& resolver, BindingContext& ctx,
                              std::string_view op, LeafPath path) {
  // Slots are refused before any lookup, so even a registered one gives NotBindable. Numbers and
  // modulators go on to the usual binding.
  if (arg.bind()) return std::unexpected(DspCompileError::not_bindable(path, op, "key"));
  return leaf_arg_network(arg, resolver, ctx, op, "key", path);
}

// Accepts plain numbers only, since a setting is needed as a value at build time; slots and
// modulators both give NotBindable. The number is not clamped.
Compiled<float> setting_number(const dsp_ir::LeafArg& arg, std::string_view arg_name, LeafPath path) {
  if (const double* number = arg.number()) return static_cast<float>(*number);
  return std::unexpected(DspCompileError::not_bindable(path, "oscillator", arg_name));
}

// ---------------------------------------------------------------------------------------------

namespace {
// Networks with a driver run one sample at a time so the kernel reads every modulation value.
Compiled<NetPtr> per_sample(NetPtr net) {
  const std::size_t in = net->inputs();
  const std::size_t out = net->outputs();
  auto result = an::Net::wrap(std::make_unique<PerSample>(std::move(net)));
  if (!result) return std::unexpected(net_error(result.error()));
  (void)in;
  (void)out;
  return std::move(*result);
}
}  // namespace

// Runs the driver beside the signal, ahead of a one-input kernel. The bus adds the driver's silent
// output to the passed input, so the kernel hears x + 0 = x. The driver comes first in the series
// so that the cell is written before the kernel reads it.
Compiled<NetPtr> attach_param_driver_mono(NetPtr kernel, NetPtr driver) {
  if (!driver) return kernel;
  if (!kernel || kernel->inputs() != 1 || driver->inputs() != 1 || driver->outputs() != 1) {
    return std::unexpected(DspCompileError::internal("a parameter driver needs a one-input kernel"));
  }
  auto front = net_ok(an::bus(std::make_unique<an::Pass>(1), std::move(driver)));
  if (!front) return front;
  auto joined = net_ok(an::series(std::move(*front), std::move(kernel)));
  if (!joined) return joined;
  return per_sample(std::move(*joined));
}

// The same arrangement for a kernel with two inputs. KeepFirst feeds only the first input to the
// driver, and Split copies its silent output to two channels, so the side branch runs 2 to 1 to 2
// and matches the arity of Pass(2), as a bus requires. With no driver the kernel comes back as it
// was, without the per-sample wrapper.
Compiled<NetPtr> attach_param_driver(NetPtr kernel, NetPtr driver) {
  if (!driver) return kernel;
  if (!kernel || kernel->inputs() != 2 || driver->inputs() != 1 || driver->outputs() != 1) {
    return std::unexpected(DspCompileError::internal("a parameter driver needs a two-input kernel"));
  }
  auto side = net_ok(an::series(an::series(std::make_unique<an::KeepFirst>(2), std::move(driver)),
                                std::make_unique<an::Split>(2)));
  if (!side) return side;
  auto front = net_ok(an::bus(std::make_unique<an::Pass>(2), std::move(*side)));
  if (!front) return front;
  auto joined = net_ok(an::series(std::move(*front), std::move(kernel)));
  if (!joined) return joined;
  return per_sample(std::move(*joined));
}

}  // namespace kivel::dsp_compile
