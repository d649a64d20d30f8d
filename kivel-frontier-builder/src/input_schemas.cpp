#include "kivel/frontier_builder/input_schemas.hpp"

#include <string>

#include "kivel/frontier_builder/value_schema.hpp"
#include "kivel/schema/tool_input.hpp"
#include "schema_texts.hpp"

namespace kivel::frontier_builder {

namespace {

using schema::Generator;
using schema::TypeInfo;
using schema_texts::text;

json::Value spec_id_input_body(Generator& g) {
  json::Value body = schema::object_schema(text("SpecIdInput"), true);
  schema::add_required_property(body, "spec_id", false, false, value_schema<std::string>(g));
  return body;
}

json::Value no_input_body(Generator&) { return schema::object_schema(text("NoInput"), true); }

}  // namespace

const TypeInfo kSpecIdInputType{"SpecIdInput", "kivel_frontier_builder::tools::SpecIdInput", TypeInfo::Kind::named,
                                &spec_id_input_body};
const TypeInfo kNoInputType{"NoInput", "kivel_frontier_builder::tools::NoInput", TypeInfo::Kind::named, &no_input_body};

json::Value spec_id_input_schema() { return schema::tool_input_schema(kSpecIdInputType); }
json::Value no_input_schema() { return schema::tool_input_schema(kNoInputType); }

}  // namespace kivel::frontier_builder
