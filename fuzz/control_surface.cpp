// Control surfaces of spec documents: any spec that reads derives a surface,
// host labels and value texts without failing; every power toggle stands
// right before a control of its own node, the fingerprint is a function of
// the labels, and the texts of each slot read back as none or a position in
// 0..1.

#include <cmath>

#include "fuzz_check.hpp"
#include "kivel/control_surface/host_labels.hpp"
#include "kivel/control_surface/host_value.hpp"
#include "kivel/control_surface/surface.hpp"
#include "kivel/json/parse.hpp"
#include "kivel/spec/spec_json.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kivel;
  using namespace kivel::control_surface;
  auto value = json::parse(fuzz::as_text(data, size));
  if (!value) return 0;
  auto spec = json::read_as<spec::KivelSpec>(std::move(*value));
  if (!spec) return 0;

  const ControlSurface surface = derive_control_surface(*spec);
  for (std::size_t i = 0; i < surface.controls.size(); ++i) {
    if (!surface.controls[i].kind.get<ControlKind::Power>()) continue;
    KIVEL_FUZZ_REQUIRE(i + 1 < surface.controls.size());
    KIVEL_FUZZ_REQUIRE(surface.controls[i + 1].dsp_node == surface.controls[i].dsp_node);
  }
  KIVEL_FUZZ_REQUIRE(surface.voice.has_value() == spec->synth.has_value());

  const auto labels = derive_host_slot_labels(*spec);
  KIVEL_FUZZ_REQUIRE(labels.size() >= 5);
  KIVEL_FUZZ_REQUIRE(host_slot_labels_fingerprint(labels) == host_slot_labels_fingerprint(derive_host_slot_labels(*spec)));

  const HostValueDisplayMap map = host_value_display_map(*spec);
  KIVEL_FUZZ_REQUIRE(map.size() == wire::kSlotCount);
  for (const spec::ControlBinding& binding : spec->controls.bindings) {
    const HostValueDisplay policy = host_value_display_lookup(map, binding.slot);
    for (const float x : {0.0f, 0.37f, 1.0f}) {
      const auto back = parse_host_value(policy, host_value_text(policy, x));
      KIVEL_FUZZ_REQUIRE(!back || (std::isfinite(*back) && *back >= 0.0f && *back <= 1.0f));
    }
  }
  return 0;
}
