/*
 * Builds the JSON input schemas of the builder's tools from TypeInfo records and finds those
 * records by name. input_schema is the cached way in: on a miss it calls publish_input_schema,
 * which generates the root document, drops its description and lets describe_shared_fields fill in
 * the properties. The cache and its mutex are shared by the whole process, and callers get clones,
 * so they may change what they receive.
 */
#include "kivel/frontier_builder/input_schemas.hpp"

#include <map>
#include <mutex>
#include <string>

#include "kivel/frontier_builder/config_inputs.hpp"
#include "kivel/frontier_builder/graph_inputs.hpp"
#include "kivel/frontier_builder/sound_input_schemas.hpp"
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

// input_schema caches by the address of this object, not by its name. Pass the object itself: a
// copy would get a cache entry of its own, and its key would dangle once the copy was gone.
const TypeInfo kSpecIdInputType{"SpecIdInput", "kivel_frontier_builder::tools::SpecIdInput", TypeInfo::Kind::named,
                                &spec_id_input_body};
const TypeInfo kNoInputType{"NoInput", "kivel_frontier_builder::tools::NoInput", TypeInfo::Kind::named, &no_input_body};

namespace {

// In the order of the tools that read them.
constexpr InputSchemaEntry kInputSchemas[] = {
    {"SpecIdInput", &kSpecIdInputType},
    {"NoInput", &kNoInputType},
    {"BindMacroInput", &kBindMacroInputType},
    {"SetSynthConfigInput", &kSetSynthConfigInputType},
    {"UnbindMacroInput", &kUnbindMacroInputType},
    {"GraphViewInput", &kGraphViewInputType},
    {"GraphInspectInput", &kGraphInspectInputType},
    {"NodeIdInput", &kNodeIdInputType},
    {"SwapOpInput", &kSwapOpInputType},
    {"AddNodeInput", &kAddNodeInputType},
    {"ConnectInput", &kConnectInputType},
    {"SetParamInput", &kSetParamInputType},
    {"SetSourceInput", &kSetSourceInputType},
    {"CreateRackInput", &kCreateRackInputType},
    {"DisconnectInput", &kDisconnectInputType},
    {"SetEnabledInput", &kSetEnabledInputType},
    {"UnwrapRackInput", &kUnwrapRackInputType},
    {"PublishPortInput", &kPublishPortInputType},
    {"RackMembersInput", &kRackMembersInputType},
    {"ImportSampleInput", &kImportSampleInputType},
    {"SetModAmountInput", &kSetModAmountInputType},
    {"UnpublishPortInput", &kUnpublishPortInputType},
    {"RenderNotesInput", &kRenderNotesInputType},
    {"RenderSignalInput", &kRenderSignalInputType},
    {"ReadAudioOutputInput", &kReadAudioOutputInputType},
    {"DescribeDspOpInput", &kDescribeDspOpInputType},
    {"InspectWavetableInput", &kInspectWavetableInputType},
    {"ListExemplarsInput", &kListExemplarsInputType},
    {"GetExemplarInput", &kGetExemplarInputType},
    {"OpenExemplarInput", &kOpenExemplarInputType},
    {"CompareInput", &kCompareInputType},
    {"LoadReferenceInput", &kLoadReferenceInputType},
    {"DeleteReferenceInput", &kDeleteReferenceInputType},
    {"AnalyzeReferenceInput", &kAnalyzeReferenceInputType},
    {"SetFaceplateInput", &kSetFaceplateInputType},
};

}  // namespace

// Works in place on the direct members of "properties"; nested objects are not visited. A schema
// that is no object, or has no "properties" object, is left as it is.
void describe_shared_fields(json::Value& schema) {
  json::Object* root = schema.if_object();
  json::Value* properties = root != nullptr ? root->find("properties") : nullptr;
  json::Object* members = properties != nullptr ? properties->if_object() : nullptr;
  if (members == nullptr) return;
  for (json::Member& m : *members) {
    const json::Object* o = m.value.if_object();
    // A description already present wins over the shared text, and a property schema that is not
    // an object, such as a bare true, is skipped.
    if (o != nullptr && o->find("description") == nullptr) {
      schema::add_schema_description(m.value, schema_texts::field_text(m.key));
    }
  }
}

// Uses up the generator, hence the rvalue parameter; guarded_type_schema takes an lvalue and
// leaves it with the caller.
json::Value input_root_schema(const TypeInfo& input, Generator&& generator) {
  return std::move(generator).root_document(input);
}

json::Value guarded_type_schema(Generator& generator, const TypeInfo& nested) { return generator.guarded_body(nested); }

json::Value publish_input_schema(const TypeInfo& input) {
  json::Value built = schema::publish_tool_input_schema(
      input.name, input_root_schema(input, Generator(schema::Settings::draft07_inline())));
  // The tool's own description says what its input is for; the record's text would repeat it.
  if (json::Object* root = built.if_object()) root->erase("description");
  // This touches property schemas only, so the root stays without a description.
  describe_shared_fields(built);
  return built;
}

json::Value input_schema(const TypeInfo& input) {
  // Building the constant schemas costs several times a copy of them on every tool listing,
  // so each is built once per process and handed out as a copy. Never freed: tools may list
  // during shutdown.
  static std::mutex* const mutex = new std::mutex;
  static auto* const cache = new std::map<const TypeInfo*, json::Value>;
  {
    // The lock is dropped before the build, so a slow build does not hold up other listings. Two
    // threads that miss together may both build the same schema.
    std::lock_guard lock(*mutex);
    if (auto it = cache->find(&input); it != cache->end()) return it->second.clone();
  }
  json::Value built = publish_input_schema(input);
  std::lock_guard lock(*mutex);
  // emplace keeps an entry that another thread stored first and discards this one, so both threads
  // clone the same stored value. The clone is made before the lock is released.
  return cache->emplace(&input, std::move(built)).first->second.clone();
}

std::span<const InputSchemaEntry> input_schema_entries() noexcept { return kInputSchemas; }

// Exact, case-sensitive match by linear scan. An unknown record gives nullptr, which callers must
// check for.
const TypeInfo* find_input_schema_type(std::string_view record) noexcept {
  for (const InputSchemaEntry& e : kInputSchemas) {
    if (e.record == record) return e.type;
  }
  return nullptr;
}

json::Value spec_id_input_schema() { return input_schema(kSpecIdInputType); }
json::Value no_input_schema() { return input_schema(kNoInputType); }

}  // namespace kivel::frontier_builder
