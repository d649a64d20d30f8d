// The exemplar operations (lookup by name, the spec inside a record's document, the word search,
// the draft in a spec store) and the three exemplar tools.

#include "kivel/frontier_builder/exemplars.hpp"

#include <fmt/format.h>

#include <utility>

#include "sound_tool_texts.hpp"
#include "tool_frame.hpp"
#include "kivel/frontier_builder/sound_input_schemas.hpp"
#include "kivel/json/echo.hpp"
#include "kivel/json/parse.hpp"
#include "kivel/json/write.hpp"
#include "kivel/json/read.hpp"
#include "kivel/json/unicode.hpp"
#include "kivel/spec/spec_json.hpp"

namespace kivel::frontier_builder {
namespace {

// Changes A to Z only, so 'Q' becomes 'q', while digits, spaces and the bytes of non-ASCII
// characters pass through unchanged.
char fold_ascii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool same_folded(std::string_view a, std::string_view b) {
  // Folding never changes the length, so unequal sizes cannot match; this test also keeps b[i]
  // within range below.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (fold_ascii(a[i]) != fold_ascii(b[i])) return false;
  }
  return true;
}

// Joins the names for the lookup error, so a caller who misspelt one can choose again from the
// message.
std::string all_names() {
  std::string names;
  for (const Exemplar& e : exemplars()) {
    if (!names.empty()) names += ", ";
    names += e.name;
  }
  return names;
}

}  // namespace

// Ignores outer white space and ASCII case but needs the whole name: "  pluck bass " finds "Pluck
// Bass", while "bass" alone finds nothing. The word search is the place for partial names.
std::expected<const Exemplar*, std::string> find_exemplar(std::string_view name) {
  const std::string_view wanted = json::trim_unicode_space(name);
  for (const Exemplar& e : exemplars()) {
    // The address taken is that of the catalogue's own record, which is why the loop variable must
    // remain a reference.
    if (same_folded(e.name, wanted)) return &e;
  }
  // Quotes the name as it was given, before trimming.
  return std::unexpected(fmt::format("no exemplar named '{}'. Available: {}", json::echo(name), all_names()));
}

std::expected<json::Value, std::string> exemplar_spec_value(const Exemplar& exemplar) {
  // The document is parsed on each call and no result is kept, so the caller owns its value and
  // may change it.
  auto parsed = json::parse(exemplar.document);
  if (!parsed) {
    return std::unexpected(fmt::format("exemplar '{}' failed to parse: {}", exemplar.name, parsed.error().message()));
  }
  // A document whose top level is not an object takes the same error path as one without the
  // "kivel" key.
  json::Object* top = parsed->if_object();
  json::Value* spec = top != nullptr ? top->find("kivel") : nullptr;
  if (spec == nullptr) return std::unexpected(fmt::format("exemplar '{}' has no `kivel` spec", exemplar.name));
  // The pointer leads into the local parse result, so the value is moved out before that result is
  // destroyed.
  return std::move(*spec);
}

// Goes one step further than exemplar_spec_value, from JSON to a typed spec, and words a decoding
// failure differently from a parse failure.
std::expected<spec::KivelSpec, std::string> decode_exemplar_spec(const Exemplar& exemplar) {
  auto value = exemplar_spec_value(exemplar);
  if (!value) return std::unexpected(std::move(value.error()));
  auto read = json::read_as<spec::KivelSpec>(std::move(*value));
  if (!read) {
    return std::unexpected(
        fmt::format("exemplar '{}' KivelSpec decode failed: {}", exemplar.name, read.error().message()));
  }
  return std::move(*read);
}

// ---- reading and opening ----

std::expected<ExemplarDetails, std::string> exemplar_details(std::string_view name) {
  auto found = find_exemplar(name);
  if (!found) return std::unexpected(std::move(found.error()));
  // The first star opens the expected, the second follows the pointer it holds.
  const Exemplar& e = **found;
  // The answer carries the JSON as the document has it; it is not decoded, so this path does not
  // check that it forms a valid KivelSpec.
  auto value = exemplar_spec_value(e);
  if (!value) return std::unexpected(std::move(value.error()));
  return ExemplarDetails{std::string(e.name), e.family, std::vector<std::string>(e.tags.begin(), e.tags.end()),
                         std::string(e.character), std::move(*value)};
}

std::expected<OpenedExemplar, std::string> open_exemplar_draft(const SharedSpecStore& store,
                                                               const OpenExemplarInput& input) {
  // Finding and decoding happen before the lock: a bad name or document never holds the store.
  auto found = find_exemplar(input.name);
  if (!found) return std::unexpected(std::move(found.error()));
  const Exemplar& e = **found;
  auto decoded = decode_exemplar_spec(e);
  if (!decoded) return std::unexpected(std::move(decoded.error()));
  spec::KivelSpec draft = std::move(*decoded);
  // The new name goes into the draft before it is stored, so the store receives the spec already
  // renamed.
  if (input.draft_name) draft.identity.name = *input.draft_name;

  // The guard lives until the function returns, so the lookup, the product check and the
  // replacement happen under one lock.
  auto guard = store->lock();
  if (!guard) return std::unexpected(std::string(kStorePoisonedInternal));
  SpecStore& specs = **guard;
  std::string id;
  // Without a spec_id the draft is stored under a new id; with one, it replaces the stored spec
  // and the id stays the same.
  if (!input.spec_id) {
    id = specs.insert(std::move(draft));
  } else {
    const spec::KivelSpec* stored = specs.find(*input.spec_id);
    if (stored == nullptr) return std::unexpected("open_exemplar: " + UnknownSpecId{*input.spec_id}.message());
    // The product decides, not the catalogue family: a synth configuration makes an instrument.
    if (stored->synth.has_value() != draft.synth.has_value()) {
      const auto kind = [](const spec::KivelSpec& s) { return s.synth ? "synth" : "effect"; };
      return std::unexpected(fmt::format(
          "open_exemplar: cannot replace {} draft with {} exemplar '{}' under the same spec_id — open a matching "
          "product session instead",
          kind(*stored), kind(draft), e.name));
    }
    id = *input.spec_id;
    // The draft is moved here, so the check above and its message, which read it, have to come
    // first.
    if (auto updated = specs.update(id, std::move(draft)); !updated) {
      return std::unexpected("open_exemplar: " + updated.error().message());
    }
  }
  return OpenedExemplar{std::move(id), std::string(e.name), e.family, std::string(e.character),
                        std::string(sound_texts::text("msg.exemplar_opened"))};
}

// ---- answers ----

void write_exemplar_details(const ExemplarDetails& details, json::TextWriter& w) {
  w.begin_object();
  w.key("name");
  w.string(details.name);
  w.key("family");
  w.string(exemplar_family_word(details.family));
  w.key("tags");
  w.begin_array();
  for (const std::string& tag : details.tags) w.string(tag);
  w.end_array();
  w.key("character");
  w.string(details.character);
  w.key("spec");
  // Writes the parsed JSON value in place as a nested object, not as quoted text.
  w.value(details.spec);
  w.end_object();
}

// Gives the id and a short description but not the spec itself.
void write_opened_exemplar(const OpenedExemplar& opened, json::TextWriter& w) {
  w.begin_object();
  w.key("spec_id");
  w.string(opened.spec_id);
  w.key("name");
  w.string(opened.name);
  w.key("family");
  w.string(exemplar_family_word(opened.family));
  w.key("character");
  w.string(opened.character);
  w.key("note");
  w.string(opened.note);
  w.end_object();
}

// ---- the tools ----

namespace {

// Shared by the two tools below: the record type is deduced from the argument and must agree with
// the writer's first parameter, so a mismatched pair does not compile.
template <class Record>
ToolOutcome answer(const Record& record, void (*write)(const Record&, json::TextWriter&)) {
  std::string text;
  json::TextWriter w(text);
  write(record, w);
  return ToolOutcome::ok(std::move(text));
}

}  // namespace

std::unique_ptr<Tool> make_get_exemplar_tool() {
  return tools::framed_tool<GetExemplarInput>(
      "get_exemplar", sound_texts::text("tool.get_exemplar"), &get_exemplar_input_schema, &parse_get_exemplar_input,
      [](GetExemplarInput input) {
        auto details = exemplar_details(input.name);
        // An unknown name and an unreadable document both end as the tool's error answer, with the
        // text made further down.
        if (!details) return ToolOutcome::err(std::move(details.error()));
        return answer(*details, &write_exemplar_details);
      });
}

// The handler keeps its own store handle, captured by move, and passes it to open_exemplar_draft
// on each call.
std::unique_ptr<Tool> make_open_exemplar_tool(SharedSpecStore store) {
  return tools::framed_tool<OpenExemplarInput>(
      "open_exemplar", sound_texts::text("tool.open_exemplar"), &open_exemplar_input_schema,
      &parse_open_exemplar_input, [store = std::move(store)](OpenExemplarInput input) {
        auto opened = open_exemplar_draft(store, input);
        if (!opened) return ToolOutcome::err(std::move(opened.error()));
        return answer(*opened, &write_opened_exemplar);
      });
}

}  // namespace kivel::frontier_builder
