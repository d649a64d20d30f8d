#pragma once
// Which host parameters a spec shows, under which name and in which group:
// the five core slots always, then every slot a control binding uses, named
// by the binding's label and grouped by the module of the node it drives.
// The fingerprint lets the plug-in skip the host update when nothing changed.

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "kivel/spec/spec.hpp"

namespace kivel::control_surface {

// One visible host parameter; each slot appears at most once in a list.
struct HostSlotLabel {
    std::string slot;                   // the slot's name, the host parameter's id
    std::optional<std::string> name;    // display-name override
    std::optional<std::string> module;  // group override
    bool operator==(const HostSlotLabel&) const = default;
};

using SlotTextMap = std::unordered_map<std::string, std::string>;

std::vector<HostSlotLabel> derive_host_slot_labels(const spec::KivelSpec& spec);
// Host slot name to the module of the node its binding drives; a slot bound
// in several outer nodes takes the module of the last one.
SlotTextMap binding_module_names(const spec::KivelSpec& spec);

// 0 for an empty list; changes with any name, module or position.
std::uint64_t host_slot_labels_fingerprint(const std::vector<HostSlotLabel>& labels);

SlotTextMap host_slot_name_map(const std::vector<HostSlotLabel>& labels);
SlotTextMap host_slot_module_map(const std::vector<HostSlotLabel>& labels);
std::vector<std::string> visible_host_slots(const std::vector<HostSlotLabel>& labels);

}  // namespace kivel::control_surface
