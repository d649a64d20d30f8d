/*
 * Turns slots and slot wires into JSON strings, reads them back, and builds a schema for each. A
 * slot has two readers: one takes strings only, the other goes through the generic enum reader.
 * Both use the name list built from SLOTS, which the slot schema also walks. Slot wires rely on
 * SlotWire for their grammar, and its error message becomes the JSON error.
 */
#include "kivel/wire/wire_json.hpp"

#include <array>
#include <string_view>

#include "kivel/json/enum.hpp"

namespace kivel::wire {

namespace {

// Built once, on the first call, and shared afterwards. Entry i is the name of SLOTS[i];
// read_host_slot depends on this when it turns a position back into a slot.
const std::array<std::string_view, kSlotCount>& slot_names() {
    static const auto names = [] {
        std::array<std::string_view, kSlotCount> out{};
        for (std::size_t i = 0; i < kSlotCount; ++i) out[i] = SLOTS[i].name;
        return out;
    }();
    return names;
}

// Slots with a documentation text get a schema member of their own.
std::string_view slot_doc(HostSlot slot) {
    if (slot.name() == "width") return "Effect output-stage stereo width (1.0 = neutral, 0 = mono, >1 = wider).";
    return {};
}

json::Value object_of(std::initializer_list<std::pair<std::string_view, json::Value>> members) {
    json::Object o;
    // Elements of an initializer_list are const, so the values cannot be moved out here.
    for (const auto& [key, value] : members) o.insert(std::string(key), value);
    return json::Value(std::move(o));
}

}  // namespace

json::Value to_json(HostSlot slot) { return json::Value(slot.name()); }

json::Result<HostSlot> host_slot_from_json(const json::Value& value) {
    const std::string* text = value.if_string();
    if (!text) return std::unexpected(json::invalid_type(value, "a string"));
    // Matches the name exactly, so " mix" is refused here, although SlotWire::parse accepts spaces
    // around its slot part.
    if (const auto slot = HostSlot::from_exact_name(*text)) return *slot;
    return std::unexpected(json::unknown_variant(*text, slot_names()));
}

json::Result<HostSlot> read_host_slot(json::Value&& value) {
    auto index = json::read_unit_enum(slot_names(), std::move(value));
    if (!index) return std::unexpected(std::move(index.error()));
    // The index is a position in slot_names(), which doubles as the table index.
    return detail::make_table_slot(static_cast<std::uint8_t>(*index));
}

json::Value host_slot_schema() {
    json::Array plain;
    json::Array documented;
    for (const SlotRow& row : SLOTS) {
        const std::string_view doc = slot_doc(row.slot);
        // An empty text means undocumented. Such names share one enum, while a documented slot
        // gets its own member, because a description applies to a whole member.
        if (doc.empty()) {
            plain.push_back(json::Value(row.name));
            continue;
        }
        json::Array only;
        only.push_back(json::Value(row.name));
        documented.push_back(object_of({{"description", json::Value(doc)},
                                        {"type", json::Value("string")},
                                        {"enum", json::Value(std::move(only))}}));
    }
    json::Array one_of;
    // The shared enum goes first, and documented members follow in table order.
    one_of.push_back(object_of({{"type", json::Value("string")}, {"enum", json::Value(std::move(plain))}}));
    for (json::Value& member : documented) one_of.push_back(std::move(member));
    return object_of({{"description",
                       json::Value("A host automation parameter slot (macro / bypass / mix / …). Serialises as a "
                                   "snake_case string; the `SLOTS` table below is the source of truth.")},
                      {"oneOf", json::Value(std::move(one_of))}});
}

json::Value to_json(const SlotWire& wire) { return json::Value(wire.to_wire_string()); }

json::Result<SlotWire> slot_wire_from_json(const json::Value& value) {
    const std::string* text = value.if_string();
    if (!text) return std::unexpected(json::invalid_type(value, "a string"));
    auto wire = SlotWire::parse(*text);
    if (!wire) return json::fail(wire.error().message());
    return *wire;
}

json::Value slot_wire_schema() {
    // Rules out only the empty string; "x" satisfies this schema but is still refused by
    // slot_wire_from_json.
    return object_of({{"type", json::Value("string")}, {"minLength", json::Value(1)}});
}

}  // namespace kivel::wire
