#pragma once
// The session document: the spec an instance runs, the host-slot values that travel with it
// and the instance's bridge id, as one compact JSON text. It is what the host project, a user
// preset file and the builder's exemplars hold.
//
//   {"schema_version":1,"kivel":{...},"slot_values":{"depth_01":0.75,"macro_01":0.5},"instance_id":""}
//
// Reading parses the text (syntax errors carry " at line L column C"; only whitespace may
// follow the document) and reads the record in object or array form; `slot_values` holds any
// JSON values, unchecked: consumers skip what is not a slot name with a number.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "kivel/json/error.hpp"
#include "kivel/json/value.hpp"
#include "kivel/spec/spec.hpp"

namespace kivel::daw_shell_state {

struct KivelSessionStateV1 {
    std::uint32_t schema_version = 1;
    spec::KivelSpec kivel;
    std::map<std::string, json::Value> slot_values;
    std::string instance_id;
    friend bool operator==(const KivelSessionStateV1&, const KivelSessionStateV1&) = default;
};

// Members in declaration order, `slot_values` by key; never fails with the records here.
json::Result<std::string> session_to_json(const KivelSessionStateV1& document);
json::Result<KivelSessionStateV1> session_from_json(std::string_view bytes);

}  // namespace kivel::daw_shell_state
