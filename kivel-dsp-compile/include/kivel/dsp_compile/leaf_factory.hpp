#pragma once
// The leaf factory: one audio unit per leaf of a DSP expression, through one builder per op.
//
// A builder answers an error, no unit (a null pointer: the expression is not its op) or one
// owned unit whose shape is the op's. `build_leaf` dispatches by op name and wraps the unit in
// the half-band oversampler when the compile asks for it and the catalogue marks the op
// nonlinear. Everything here runs on the compiling thread.

#include <array>
#include <span>
#include <string_view>

#include "kivel/audio_node/net.hpp"
#include "kivel/dsp_compile/binding.hpp"
#include "kivel/dsp_compile/leaf_args_gen.hpp"
#include "kivel/dsp_ir/expr.hpp"

namespace kivel::dsp_compile {

// Null means "not this builder's op".
using LeafResult = Compiled<UnitPtr>;
using LeafBuilder = LeafResult (*)(const dsp_ir::DspExpr& expr, const LeafResolver& resolver, BindingContext& ctx,
                                   LeafPath path);

struct LeafBuilderRow {
  std::string_view op;
  LeafBuilder build;
};

// The dispatch table, one row per leaf op in catalogue row order.
std::span<const LeafBuilderRow> leaf_builders();

// Builds the unit of a leaf; a structural op gives no unit (null) and no error.
LeafResult build_leaf(const dsp_ir::DspExpr& expr, const LeafResolver& resolver, BindingContext& ctx,
                      LeafPath path = {});

// Oversamples by 2 (factor 2) or 4 (any other factor) where the shape allows (0 to 4 inputs, 1 or
// 2 outputs); any other shape comes back unchanged.
UnitPtr oversample_unit(UnitPtr unit, std::uint32_t factor);
// Exactly two outputs are averaged into one.
NetPtr mono_fold(NetPtr net);
// mono_fold, then one input: a source gets an ignored input, a two-input network a splitter.
NetPtr conform_mono(NetPtr net);

}  // namespace kivel::dsp_compile
