// Host value texts and typed values, as one table over a spec's policy map,
// and the text callbacks reading the published map.
#include <gmock/gmock.h>

#include <cmath>

#include "kivel/control_surface/host_value.hpp"
#include "surface_fixture.hpp"

using namespace kivel;
using namespace kivel::control_surface;
using namespace kivel::control_surface::testing;

namespace {

// Checks the conversion between a slot's normalized 0..1 value and its host text, in both
// directions. The bindings of bound_spec become a map of display policies, the lookup picks the
// policy of one slot, and that policy then formats a value or reads typed text back, giving
// nothing for text it cannot read. The last test reaches the same conversions through callbacks
// that share a HostValuePolicies holder.
spec::ControlBinding with_display(spec::ControlBinding b, std::string display) {
    b.surface = spec::ControlMeta{{}, std::move(display), {}, std::nullopt};
    return b;
}

spec::KivelSpec bound_spec() {
    spec::KivelSpec spec = effect_of(R"({"nodes":[],"edges":[]})");
    // The slots differ in what decides their text: a display name, the first target's argument and
    // curve, a falling range, or no target at all. macro_05 is bound twice to show which binding
    // counts.
    spec.controls.bindings = {
        with_display(binding("macro_01", "Drive", {target("macro_01__t0", 0, 10, "drive")}), "label_only"),
        binding("macro_02", "Tone", {target("macro_02__t0", 200, 2000, "cutoff_hz", spec::TargetCurve::log())}),
        with_display(binding("macro_03", "Amount", {target("macro_03__t0", 200, 2000, "cutoff_hz")}),
                     "normalized_percent"),
        with_display(binding("macro_04", "Boost", {target("macro_04__t0", -12, 12, "gain_db")}), "dial"),
        with_display(binding("macro_05", "First", {target("macro_05__t0", 0, 1)}), "normalized_percent"),
        with_display(binding("macro_05", "Second"), "label_only"),
        // a target without an argument name reads as a plain number
        binding("macro_06", "Raw", {target("macro_06__t0", 10, 0)}),
        binding("macro_07", "Nothing"),
    };
    return spec;
}

}  // namespace

TEST(HostValue, TextsOfNormalizedValues) {
    const HostValueDisplayMap map = host_value_display_map(bound_spec());
    // The map has an entry for each slot, bound or not.
    EXPECT_EQ(map.size(), wire::kSlotCount);
    struct Case {
        std::string_view slot;
        float x;
        std::string_view text;
    };
    const Case cases[] = {
        {"mix", 0.5f, "50%"},
        {"mix", 2.0f, "100%"},  // clamped first
        {"bypass", 0.5f, "Off"},
        {"bypass", 0.51f, "On"},
        {"toggle_03", 0.9f, "On"},
        {"input_gain_db", 0.5f, "+0.0 dB"},
        {"output_gain_db", 0.0f, "-24.0 dB"},
        {"input_gain_db", 1.0f, "+24.0 dB"},
        {"width", 0.75f, "1.50\u00d7"},
        {"macro_10", 0.25f, "0.25"},
        {"selector_01", -1.0f, "0.00"},
        {"macro_01", 0.3f, "Drive"},
        {"macro_02", 0.5f, "632 Hz"},  // 200 * 10^0.5 on the log curve
        {"macro_02", 1.0f, "2.00 kHz"},
        {"macro_03", 0.5f, "50%"},
        {"macro_04", 0.75f, "+6.0 dB"},  // an unknown display text shows the first target
        {"macro_05", 0.5f, "Second"},    // the later binding of a slot wins
        {"macro_06", 0.5f, "5.00"},
        {"macro_07", 0.5f, "0.50"},
    };
    // Linear ranges map as min + x * (max - min): macro_04 at 0.75 gives -12 + 0.75 * 24 = +6, and
    // macro_06 at 0.5 gives 10 + 0.5 * (0 - 10) = 5. A toggle is on only above 0.5, and
    // selector_01 at -1 is clamped to 0.
    for (const Case& c : cases) {
        const HostValueDisplay policy = host_value_display_lookup(map, slot_named(c.slot));
        EXPECT_EQ(host_value_text(policy, c.x), c.text) << c.slot << " " << c.x;
    }
    // This form needs only the binding, with no map or slot lookup.
    EXPECT_EQ(binding_value_text(bound_spec().controls.bindings[1], 0.5f), "632 Hz");
}

TEST(HostValue, TypedTexts) {
    const HostValueDisplayMap map = host_value_display_map(bound_spec());
    struct Case {
        std::string_view slot;
        std::string_view text;
        std::optional<float> value;
    };
    // Marks text that must be refused, as opposed to text that is read and then clamped.
    const std::optional<float> none;
    const Case cases[] = {
        {"mix", "25%", 0.25f},
        {"mix", " 0.25 ", 0.25f},
        {"mix", "150%", 1.0f},
        {"mix", "-3", 0.0f},
        {"mix", "", none},
        {"mix", "  ", none},
        {"mix", "half", none},
        {"bypass", "Yes", 1.0f},
        {"bypass", "off", 0.0f},
        {"bypass", "TRUE", 1.0f},
        {"bypass", "0.7", 1.0f},
        {"bypass", "0.3", 0.0f},
        {"bypass", "maybe", none},
        {"input_gain_db", "+6 dB", 0.625f},
        {"input_gain_db", "-30", 0.0f},
        {"input_gain_db", "loud", none},
        {"width", "1.5\u00d7", 0.75f},
        {"width", "1.5x", 0.75f},
        {"width", "3", 1.0f},
        {"macro_01", "5", none},
        {"macro_02", "5 kHz", 1.0f},  // beyond the range: the nearest end
        {"macro_02", "100", 0.0f},
        {"macro_03", "40%", 0.4f},
        {"macro_06", "2.5", 0.75f},  // a falling target
        // no non-finite value gets through, whatever the policy
        {"mix", "nan", none},
        {"mix", "inf%", none},
        {"bypass", "nan", none},
        {"input_gain_db", "-inf dB", none},
        {"width", "infx", none},
        {"macro_02", "nan Hz", none},
        {"macro_06", "-infinity", none},
    };
    // Reading inverts the mapping: "+6 dB" on -24..+24 gives (6 + 24) / 48 = 0.625, and "2.5" on
    // the falling 10..0 gives (2.5 - 10) / (0 - 10) = 0.75.
    for (const Case& c : cases) {
        const auto value = parse_host_value(host_value_display_lookup(map, slot_named(c.slot)), c.text);
        // Stops the test on a mismatch, so the comparison below never reads an empty expected
        // value.
        ASSERT_EQ(value.has_value(), c.value.has_value()) << c.slot << " " << c.text;
        if (value) {
            EXPECT_NEAR(*value, *c.value, 1e-6) << c.slot << " " << c.text;
        }
    }
    // A typed frequency inside the range lands on its position of the log curve.
    const auto mid = parse_host_value(host_value_display_lookup(map, slot_named("macro_02")), "632.4555 Hz");
    ASSERT_TRUE(mid);
    // log(632.4555 / 200) / log(10) is 0.5, while a linear reading would give about 0.24, so this
    // tells the two curves apart.
    EXPECT_NEAR(*mid, 0.5f, 1e-5);
}

TEST(HostValue, LookupFallsBackToTheSlotDefault) {
    // An empty map still yields a policy for each slot asked for, chosen by the slot itself.
    const HostValueDisplayMap empty;
    EXPECT_EQ(host_value_display_lookup(empty, slot_named("mix")), HostValueDisplay{HostValueDisplay::NormalizedPercent{}});
    EXPECT_EQ(host_value_display_lookup(empty, slot_named("toggle_08")), HostValueDisplay{HostValueDisplay::Toggle{}});
    EXPECT_EQ(host_value_display_lookup(empty, slot_named("depth_64")), HostValueDisplay{HostValueDisplay::Plain{}});
}

TEST(HostValue, CallbacksReadThePublishedMap) {
    auto policies = std::make_shared<HostValuePolicies>();
    const auto mix = host_slot_text_callbacks(slot_named("mix"), policies);
    const auto macro = host_slot_text_callbacks(slot_named("macro_01"), policies);
    EXPECT_EQ(mix.value_to_text(0.5f), "50%");
    EXPECT_EQ(macro.value_to_text(0.5f), "0.50");
    // The callbacks were made before this call, yet the same macro callback now answers "Drive"
    // where it answered "0.50": the map is read at the time of the call, not when the callback is
    // made.
    policies->publish(host_value_display_map(bound_spec()));
    EXPECT_EQ(macro.value_to_text(0.5f), "Drive");
    // A slot that shows only its label takes no typed value, even a plain number.
    EXPECT_EQ(macro.text_to_value("0.5"), std::nullopt);
    EXPECT_EQ(mix.text_to_value("25%"), 0.25f);
    // Without a holder the slot's own policy serves.
    const auto lone = host_slot_text_callbacks(slot_named("bypass"), nullptr);
    EXPECT_EQ(lone.value_to_text(1.0f), "On");
    EXPECT_EQ(lone.text_to_value("no"), 0.0f);
}
