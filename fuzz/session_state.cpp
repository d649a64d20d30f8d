// Saved session states of any bytes, loaded into a live session over a real engine: a state
// that loads becomes the live spec, is persisted so that it reads back, and is one undo step
// away from the spec before it, and redo brings it back; a state that does not load leaves the
// live spec, the history and the persisted field as they were. Applying the live spec again
// records nothing, and every queued slot value reaches the host within 0..1.

#include "fuzz_check.hpp"
#include "kivel/daw_shell_state/live_state.hpp"
#include "kivel/daw_shell_state/session_document.hpp"
#include "kivel/spec/spec_text.hpp"
#include "live_session.hpp"

namespace {

using namespace kivel;
using daw_shell_state::Session;

// in -> fx -> out, fx a lowpass at 500 Hz; the commit binds its arguments to macros.
constexpr std::string_view kFirstSpec =
    R"({"schema_version":1,"identity":{"name":"Fx"},"graph":{"nodes":[{"id":"in","type":"graph_input"},)"
    R"({"id":"fx","type":"dsp_graph","dsp":{"nodes":[{"id":1,"op":"lowpass_hz","args":{"cutoff_hz":500,"q":0.7}}],)"
    R"("edges":[{"from":"graph_input","to":1,"inlet":"audio"}],"output":1}},{"id":"out","type":"graph_output"}],)"
    R"("connections":[{"from_node":"in","from_output":0,"to_node":"fx","to_input":0},)"
    R"({"from_node":"fx","from_output":0,"to_node":"out","to_input":0}]},"controls":{"bindings":[]}})";

spec::KivelSpec live_spec(const daw_shell_state::LiveSessionHandles& h) { return daw_shell_state::snapshot_session(*h.live); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto document = daw_shell_state::session_from_json(fuzz::as_text(data, size));
  if (!document) return 0;

  fuzz::LiveSession session;
  auto& h = session.handles;
  static const spec::KivelSpec first = [] {
    auto s = spec::from_json_text<spec::KivelSpec>(kFirstSpec);
    if (!s) fuzz::property_failed("the first spec reads", __FILE__, __LINE__);
    return std::move(*s);
  }();
  KIVEL_FUZZ_REQUIRE(Session::apply_spec(h, first, true).has_value());
  const spec::KivelSpec before = live_spec(h);
  const std::string field_before = h.params->session_blob()->copy();
  const std::size_t undo_before = h.history->undo_size();

  auto loaded = Session::load_state(h, std::move(*document));
  if (!loaded) {
    KIVEL_FUZZ_REQUIRE(!loaded.error().message().empty());
    KIVEL_FUZZ_REQUIRE(live_spec(h) == before);
    KIVEL_FUZZ_REQUIRE(h.history->undo_size() == undo_before && h.history->redo_size() == 0);
    KIVEL_FUZZ_REQUIRE(h.params->session_blob()->copy() == field_before);
    return 0;
  }
  const spec::KivelSpec after = live_spec(h);
  const bool changed = !(after == before);
  // The persisted field holds the live spec, in a document that reads back.
  auto persisted = daw_shell_state::session_from_json(h.params->session_blob()->copy());
  KIVEL_FUZZ_REQUIRE(persisted.has_value() && persisted->kivel == after);
  KIVEL_FUZZ_REQUIRE(h.history->undo_size() == undo_before + (changed ? 1 : 0) && h.history->redo_size() == 0);

  // The live spec is the requested one with its automatic bindings: committing it again is no edit.
  KIVEL_FUZZ_REQUIRE(Session::apply_spec(h, after, true).has_value());
  KIVEL_FUZZ_REQUIRE(live_spec(h) == after && h.history->undo_size() == undo_before + (changed ? 1 : 0));

  // A spec that compiled once compiles again: the history steps never fail.
  if (changed) {
    KIVEL_FUZZ_REQUIRE(Session::undo(h));
    KIVEL_FUZZ_REQUIRE(live_spec(h) == before);
    KIVEL_FUZZ_REQUIRE(Session::redo(h));
    KIVEL_FUZZ_REQUIRE(live_spec(h) == after);
    KIVEL_FUZZ_REQUIRE(!Session::redo(h));
  }

  fuzz::CheckedGestures host;
  h.pending_slot_values->push_to_host(host);
  for (std::size_t i = 0; i < wire::kSlotCount; ++i) {
    const float v = h.params->slot_param(i).value();
    KIVEL_FUZZ_REQUIRE(v >= 0.0f && v <= 1.0f);
  }
  return 0;
}
