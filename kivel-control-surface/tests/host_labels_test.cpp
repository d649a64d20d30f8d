// Host parameter labels: the visible slots, their names and groups, the maps
// for the host and the fingerprint, checked against SipHash-1-3 vectors from
// an independent implementation (siphash_vectors.py).
#include <gmock/gmock.h>

#include "kivel/control_surface/host_labels.hpp"
#include "siphash.hpp"
#include "surface_fixture.hpp"

using namespace kivel;
using namespace kivel::control_surface;
using namespace kivel::control_surface::testing;
using ::testing::ElementsAre;

namespace {

// Builds small specs, derives the ordered list of host slot labels from them, and checks that list
// together with what is computed from it: the visible slot names, the name and module maps, and
// the fingerprint. Each test makes its own specs and shares no state with the others. The list
// comes from derive_host_slot_labels and is then handed on, so a change in its order or contents
// shows up in the maps and the hash as well.
HostSlotLabel bare(std::string slot) { return HostSlotLabel{std::move(slot), std::nullopt, std::nullopt}; }

// An unnamed lowpass whose q follows mix and whose cutoff follows macro_01.
spec::KivelSpec lowpass_spec() {
    spec::KivelSpec spec = effect_of(
        R"({"nodes":[{"id":1,"op":"lowpass_hz","args":{"cutoff_hz":{"wire":"macro_01__t0","baked":800},)"
        R"("q":{"wire":"mix__t0","baked":0.7}}}],"edges":[]})");
    // The two macro_01 bindings have the same target, so only the empty label of the second one
    // can cause a difference.
    spec.controls.bindings = {
        binding("mix", "Blend", {target("mix__t0", 0.5, 2)}),
        binding("macro_01", "Cutoff", {target("macro_01__t0", 200, 2000, "cutoff_hz")}),
        binding("macro_01", "", {target("macro_01__t0", 200, 2000, "cutoff_hz")}),
    };
    return spec;
}

}  // namespace

TEST(HostLabels, CoreSlotsAlwaysInTableOrder) {
    // With no nodes and no bindings the five core slots must still appear, without a name or a
    // group.
    const auto labels = derive_host_slot_labels(effect_of(R"({"nodes":[],"edges":[]})"));
    EXPECT_THAT(labels, ElementsAre(bare("bypass"), bare("input_gain_db"), bare("output_gain_db"), bare("mix"),
                                    bare("width")));
    EXPECT_EQ(visible_host_slots(labels),
              (std::vector<std::string>{"bypass", "input_gain_db", "output_gain_db", "mix", "width"}));
    // Only labels that carry a name enter this map, so five bare slots leave it empty.
    EXPECT_TRUE(host_slot_name_map(labels).empty());
}

TEST(HostLabels, BindingsNameAndGroupTheirSlots) {
    const spec::KivelSpec spec = lowpass_spec();
    const auto labels = derive_host_slot_labels(spec);
    // mix is renamed in place; the second macro_01 binding adds nothing and
    // its empty label keeps the first name.
    EXPECT_THAT(labels, ElementsAre(bare("bypass"), bare("input_gain_db"), bare("output_gain_db"),
                                    (HostSlotLabel{"mix", "Blend", "Lowpass"}), bare("width"),
                                    (HostSlotLabel{"macro_01", "Cutoff", "Lowpass"})));
    EXPECT_EQ(host_slot_name_map(labels), (SlotTextMap{{"mix", "Blend"}, {"macro_01", "Cutoff"}}));
    EXPECT_EQ(host_slot_module_map(labels), (SlotTextMap{{"mix", "Lowpass"}, {"macro_01", "Lowpass"}}));
    // This map is taken straight from the spec and must agree with the one taken from the labels.
    EXPECT_EQ(binding_module_names(spec), (SlotTextMap{{"mix", "Lowpass"}, {"macro_01", "Lowpass"}}));
}

TEST(HostLabels, UnresolvedBindingHasNoModule) {
    spec::KivelSpec spec = effect_of(R"({"nodes":[{"id":1,"op":"vca"}],"edges":[]})");
    // No argument in the graph reads macro_05__t0, so there is no node to take a group from; the
    // binding's own name is kept.
    spec.controls.bindings = {binding("macro_05", "Loose", {target("macro_05__t0", 0, 1)})};
    EXPECT_EQ(derive_host_slot_labels(spec).back(), (HostSlotLabel{"macro_05", "Loose", std::nullopt}));
}

TEST(HostLabels, SipHashMatchesIndependentVectors) {
    struct Vector {
        std::string_view tag, slot, value;
        std::uint64_t hash;
    };
    // PYTHONHASHSEED=0 python3 siphash_vectors.py
    const Vector vectors[] = {
        {"a", "b", "c", 0x97ca670e32a09e38ULL},
        {"ab", "cd", "e", 0x627df249777b9651ULL},
        {"abcd", "efgh", "ijklm", 0x8f5e19ab68542f68ULL},
        {"visible", "bypass", "0", 0xa466a4a898214932ULL},
        {"visible", "macro_128", "212", 0x7a42165e58e0ade1ULL},
        {"name", "mix", "Blend", 0x2f4a068e3551ab54ULL},
        {"module", "macro_01", "Lowpass", 0x4755ca96298a10efULL},
        {"name", "macro_02", "Gr\u00f6\u00dfe \u00d7 2", 0xd0e3d022d39f0577ULL},
    };
    // Each part is closed by 0xFF, a byte that UTF-8 text cannot contain, so the split between
    // parts counts in the hash. The first three vectors come to 6, 8 and 16 bytes, which covers a
    // partial word, one whole 8-byte word and two.
    for (const Vector& v : vectors) {
        std::vector<std::uint8_t> bytes;
        for (const std::string_view part : {v.tag, v.slot, v.value}) {
            bytes.insert(bytes.end(), part.begin(), part.end());
            bytes.push_back(0xFF);
        }
        EXPECT_EQ(detail::siphash13(0, 0, bytes), v.hash) << v.tag << " " << v.slot << " " << v.value;
    }
    // Pins how a label list is fed to the hash, beyond the hash function itself.
    EXPECT_EQ(host_slot_labels_fingerprint(derive_host_slot_labels(lowpass_spec())), 0x9115ef52452f553aULL);
}

TEST(HostLabels, FingerprintFollowsContentAndPositions) {
    EXPECT_EQ(host_slot_labels_fingerprint({}), 0u);
    const spec::KivelSpec spec = lowpass_spec();
    const std::uint64_t once = host_slot_labels_fingerprint(derive_host_slot_labels(spec));
    EXPECT_EQ(host_slot_labels_fingerprint(derive_host_slot_labels(spec)), once);

    spec::KivelSpec two = effect_of(R"({"nodes":[],"edges":[]})");
    two.controls.bindings = {binding("macro_01", "A"), binding("macro_02", "B")};
    spec::KivelSpec swapped = two;
    std::swap(swapped.controls.bindings[0], swapped.controls.bindings[1]);
    // The swap keeps macro_01 with A and macro_02 with B, so only their places in the list can
    // tell the two specs apart.
    EXPECT_NE(host_slot_labels_fingerprint(derive_host_slot_labels(two)),
              host_slot_labels_fingerprint(derive_host_slot_labels(swapped)));

    spec::KivelSpec renamed = two;
    renamed.controls.bindings[1] = binding("macro_02", "C");
    EXPECT_NE(host_slot_labels_fingerprint(derive_host_slot_labels(two)),
              host_slot_labels_fingerprint(derive_host_slot_labels(renamed)));
}
