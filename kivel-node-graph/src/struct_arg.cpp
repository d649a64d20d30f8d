#include "kivel/node_graph/struct_arg.hpp"

#include <array>
#include <fmt/format.h>

#include "kivel/json/error.hpp"

namespace kivel::node_graph {

namespace {

using dsp_ir::StructArgKind;

json::Status check_shape(const dsp_ir::StructArgSpec& spec, const json::Value& v) {
    switch (spec.kind) {
    case StructArgKind::points: {
        const json::Array* items = v.if_array();
        if (!items) return std::unexpected(json::invalid_type(v, "a sequence"));
        for (const json::Value& item : *items)
            if (!item.is_object() && !item.is_array())
                return std::unexpected(json::invalid_type(item, "struct CurvePoint"));
        return {};
    }
    case StructArgKind::formula:
    case StructArgKind::table:
        if (!v.is_string()) return std::unexpected(json::invalid_type(v, "a string"));
        return {};
    case StructArgKind::enum_: {
        const std::string* s = v.if_string();
        if (!s) return std::unexpected(json::invalid_type(v, "a string"));
        std::string list = "[";
        for (std::size_t i = 0; i < spec.allowed.size(); ++i) {
            if (spec.allowed[i] == *s) return {};
            if (i) list += ", ";
            list += json::debug_quote(spec.allowed[i]);
        }
        list += "]";
        return json::fail(fmt::format("`{}` is not one of {}", *s, list));
    }
    case StructArgKind::bool_:
        if (!v.is_bool()) return std::unexpected(json::invalid_type(v, "a boolean"));
        return {};
    case StructArgKind::direction: {
        static constexpr std::array<std::string_view, 3> names{"forward", "reverse", "ping_pong"};
        std::string_view name;
        if (const std::string* s = v.if_string()) {
            name = *s;
        } else if (const json::Object* o = v.if_object(); o && o->size() == 1) {
            name = o->begin()->key;
        } else {
            return std::unexpected(json::invalid_type(v, "string or map"));
        }
        for (const auto n : names)
            if (n == name) return {};
        return std::unexpected(json::unknown_variant(name, names));
    }
    default:
        // Structured records (samples, sources, recipes, modes): an object,
        // an array form, or a unit-variant name.
        if (!v.is_object() && !v.is_array() && !v.is_string())
            return std::unexpected(json::invalid_type(v, "a map"));
        return {};
    }
}

}  // namespace

std::expected<StructArg, std::string> parse_struct_arg(const dsp_ir::StructArgSpec& spec, json::Value value) {
    if (auto ok = check_shape(spec, value); !ok)
        return std::unexpected(
            fmt::format("not a valid {}: {}", dsp_ir::enum_name(spec.kind), ok.error().message()));
    return StructArg(spec.kind, std::move(value));
}

}  // namespace kivel::node_graph
