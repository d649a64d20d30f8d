#pragma once
// JSON forms of host slots and slot wires, and the bodies of their schemas.
// A slot is the JSON string of its name, read back byte for byte (no
// trimming); a wire is the string of its canonical text, read through
// SlotWire::parse.

#include "kivel/json/error.hpp"
#include "kivel/json/read.hpp"
#include "kivel/json/value.hpp"
#include "kivel/wire/host_slot.hpp"
#include "kivel/wire/slot_wire.hpp"

namespace kivel::wire {

json::Value to_json(HostSlot slot);
// Any other string fails with the unknown-variant error listing all names.
json::Result<HostSlot> host_slot_from_json(const json::Value& value);
// The enumeration form that spec records read: the name as a string or as the
// one key of an object whose value is null ("string or map", "map with a
// single key", "unit" and the unknown-variant text for the rest).
json::Result<HostSlot> read_host_slot(json::Value&& value);
// The body of the "HostSlot" definition.
json::Value host_slot_schema();

json::Value to_json(const SlotWire& wire);
// A parse failure fails the read with the parser's message.
json::Result<SlotWire> slot_wire_from_json(const json::Value& value);
// The body of the "SlotWire" definition: {"type": "string", "minLength": 1}.
json::Value slot_wire_schema();

}  // namespace kivel::wire

// Field conversions for the record readers: json::field<&Binding::slot>("slot").
template <>
struct kivel::json::Decoder<kivel::wire::HostSlot> {
    static Result<kivel::wire::HostSlot> from_value(Value&& v) { return kivel::wire::host_slot_from_json(v); }
};
template <>
struct kivel::json::Decoder<kivel::wire::SlotWire> {
    static Result<kivel::wire::SlotWire> from_value(Value&& v) { return kivel::wire::slot_wire_from_json(v); }
};
