// Host parameter labels: the visible slots of a spec with their names and
// groups, and the fingerprint the plug-in compares before updating the host.

#include "kivel/control_surface/host_labels.hpp"

#include <string_view>
#include <unordered_map>

#include "derive_common.hpp"
#include "kivel/control_surface/surface.hpp"
#include "siphash.hpp"

namespace kivel::control_surface {

namespace {

// SipHash-1-3, zero key, over tag 0xFF slot 0xFF value 0xFF.
std::uint64_t field_hash(std::string_view tag, std::string_view slot, std::string_view value) {
    std::vector<std::uint8_t> bytes;
    bytes.reserve(tag.size() + slot.size() + value.size() + 3);
    for (const std::string_view part : {tag, slot, value}) {
        bytes.insert(bytes.end(), part.begin(), part.end());
        // 0xFF does not occur in UTF-8 text, so the parts keep their borders: slot "ab" with value
        // "c" gives other bytes than slot "a" with value "bc".
        bytes.push_back(0xFF);
    }
    return detail::siphash13(0, 0, bytes);
}

// The member pointer picks which optional text is copied, so names and modules share one loop. A
// label without that text gets no entry.
SlotTextMap field_map(const std::vector<HostSlotLabel>& labels, std::optional<std::string> HostSlotLabel::*field) {
    SlotTextMap out;
    for (const HostSlotLabel& label : labels)
        if (const auto& value = label.*field) out.insert_or_assign(label.slot, *value);
    return out;
}

}  // namespace

SlotTextMap binding_module_names(const spec::KivelSpec& spec) {
    SlotTextMap out;
    for (const spec::NodeSpec& outer : spec.graph.nodes) {
        if (outer.type != spec::NodeType::dsp_graph || !outer.dsp) continue;
        const ModuleNameMap modules = build_module_name_map(*outer.dsp);
        if (modules.empty()) continue;
        // Built once per graph and only after the module check, so a graph without module names
        // costs no index.
        const detail::WireIndex index(*outer.dsp);
        for (const spec::ControlBinding& binding : spec.controls.bindings) {
            const auto id = index.resolve(binding.targets);
            if (!id) continue;
            const auto module = modules.find(*id);
            // When several graphs or bindings give a module for the same slot, the last one met
            // replaces the earlier ones.
            if (module != modules.end()) out.insert_or_assign(std::string(binding.slot.name()), module->second);
        }
    }
    return out;
}

std::vector<HostSlotLabel> derive_host_slot_labels(const spec::KivelSpec& spec) {
    const SlotTextMap modules = binding_module_names(spec);
    std::vector<HostSlotLabel> labels;
    // The keys view names from the slot table and the bindings, not the strings in labels, which
    // move when that vector grows.
    std::unordered_map<std::string_view, std::size_t> position;
    for (const wire::SlotRow& row : wire::SLOTS) {
        // Group 0 slots are listed even when unbound, in table order; slots of other groups appear
        // only once a binding names them.
        if (row.group != 0) continue;
        position.emplace(row.name, labels.size());
        labels.push_back(HostSlotLabel{std::string(row.name), std::nullopt, std::nullopt});
    }
    for (const spec::ControlBinding& binding : spec.controls.bindings) {
        const std::string_view slot = binding.slot.name();
        std::optional<std::string> name;
        if (!binding.label.empty()) name = binding.label;
        std::optional<std::string> module;
        if (const auto it = modules.find(std::string(slot)); it != modules.end()) module = it->second;
        // The index stored for a new slot is the one its label gets from the push_back just below:
        // with 8 labels so far, the slot is recorded at 8 and becomes labels[8].
        const auto [it, fresh] = position.try_emplace(slot, labels.size());
        if (fresh) {
            labels.push_back(HostSlotLabel{std::string(slot), std::move(name), std::move(module)});
            continue;
        }
        HostSlotLabel& entry = labels[it->second];
        // A later binding of the same slot replaces the name only if it has one, so an empty label
        // does not erase an earlier text.
        if (name) entry.name = std::move(name);
        if (module) entry.module = std::move(module);
    }
    return labels;
}

std::uint64_t host_slot_labels_fingerprint(const std::vector<HostSlotLabel>& labels) {
    std::uint64_t fingerprint = 0;
    for (std::size_t i = 0; i < labels.size(); ++i) {
        const HostSlotLabel& label = labels[i];
        // XOR ignores order, so the position is hashed as the value: swapping two slots changes
        // the result. The tag keeps a name from cancelling a module of the same text. An empty
        // list gives 0.
        fingerprint ^= field_hash("visible", label.slot, std::to_string(i));
        if (label.name) fingerprint ^= field_hash("name", label.slot, *label.name);
        if (label.module) fingerprint ^= field_hash("module", label.slot, *label.module);
    }
    return fingerprint;
}

SlotTextMap host_slot_name_map(const std::vector<HostSlotLabel>& labels) { return field_map(labels, &HostSlotLabel::name); }

SlotTextMap host_slot_module_map(const std::vector<HostSlotLabel>& labels) {
    return field_map(labels, &HostSlotLabel::module);
}

std::vector<std::string> visible_host_slots(const std::vector<HostSlotLabel>& labels) {
    std::vector<std::string> out;
    out.reserve(labels.size());
    for (const HostSlotLabel& label : labels) out.push_back(label.slot);
    return out;
}

}  // namespace kivel::control_surface
