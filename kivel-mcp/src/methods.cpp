/*
 * Turns a method name and its params into a JSON result, with dispatch_method picking the handler.
 * Listing surveys the live instances and merges their tools into one array. A call is served here
 * for listen_audio and list_instances; other names go to one instance, found by the id given or by
 * which instances have the tool and were used last, and the answer is repacked as content items.
 * RecentUse carries state from one request to the next under its own mutex: survey_all prunes it,
 * forward_call notes the chosen instance and choose_target reads it.
 */
#include "kivel/mcp/methods.hpp"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "kivel/json/echo.hpp"
#include "kivel/json/error.hpp"
#include "kivel/json/unicode.hpp"
#include "kivel/json/write.hpp"
#include "published_texts.hpp"

namespace kivel::mcp {
namespace {

using json::Array;
using json::Object;
using json::Value;

Value text_item(std::string_view text) {
  Object o;
  o.insert("type", Value("text"));
  o.insert("text", Value(text));
  return Value(std::move(o));
}

Value content_result(Array content) {
  Object o;
  o.insert("content", Value(std::move(content)));
  return Value(std::move(o));
}

Value empty_object_schema() {
  Object schema;
  schema.insert("type", Value("object"));
  schema.insert("properties", Value(Object{}));
  return Value(std::move(schema));
}

Value tool_entry(std::string_view name, std::string_view description, Value schema) {
  Object o;
  o.insert("name", Value(name));
  o.insert("description", Value(description));
  o.insert("inputSchema", std::move(schema));
  return Value(std::move(o));
}

Value instance_property() {
  Object p;
  p.insert("type", Value("string"));
  p.insert("description", Value(texts::kInstancePropertyDescription));
  return Value(std::move(p));
}

// Adds the optional `instance` argument to an instance tool's schema; `required` stays as it is.
void add_instance_property(Value& tool) {
  Object* entry = tool.if_object();
  if (entry == nullptr) return;
  Value* schema = entry->find("inputSchema");
  if (schema == nullptr || !schema->is_object()) return;
  Object& s = *schema->if_object();
  Value* properties = s.find("properties");
  if (properties == nullptr) properties = &s.insert("properties", Value(Object{}));
  if (Object* p = properties->if_object()) p->insert("instance", instance_property());
}

// Every instance's tool listing, asked of all at once.
std::vector<std::expected<Value, std::string>> tools_of(const Services& services, const std::vector<LiveInstance>& live) {
  // Each slot starts as an error and each task writes its own slot alone, so the parallel writes
  // need no lock and the results stay in the order of `live`. choose_target relies on that order
  // to pair listings with instances by index.
  std::vector<std::expected<Value, std::string>> tools(live.size(), std::unexpected(std::string()));
  run_parallel(live.size(), [&](std::size_t i) {
    tools[i] = services.instances->list_instance_tools(live[i].descriptor, live[i].meta.id);
  });
  return tools;
}

// A listing of every instance; what the broker kept of instances it no longer names goes.
InstanceSurvey survey_all(const Services& services) {
  // Without a broker the survey is empty, so callers take the same path as when nothing is live.
  if (services.instances == nullptr) return {};
  InstanceSurvey found = services.instances->survey_instances();
  if (services.recent != nullptr) services.recent->prune(found);
  return found;
}

Value tools_list(const Services& services) {
  const std::vector<LiveInstance> live = survey_all(services).live;
  Array tools;
  const bool listen = services.listen != nullptr && services.listen->configured();
  // With nothing live, kivel_status stands in for list_instances and tells the client what to do
  // next. listen_audio is offered in both cases, since it needs no instance.
  if (live.empty()) {
    tools.push_back(tool_entry("kivel_status",
                               fmt::format("{} Load the Kivel plug-in in your DAW, then retry.",
                                           texts::kStatusDescriptionFirst),
                               empty_object_schema()));
    if (listen) tools.push_back(services.listen->tool_definition());
    Object o;
    o.insert("tools", Value(std::move(tools)));
    return Value(std::move(o));
  }
  tools.push_back(tool_entry("list_instances", texts::kListInstancesDescription, empty_object_schema()));
  if (listen) tools.push_back(services.listen->tool_definition());
  // Seeded because tools_call answers this name itself before any forwarding: an instance's tool
  // of the same name could not be reached, so it is not listed.
  std::set<std::string, std::less<>> seen{"listen_audio"};
  for (auto& listed : tools_of(services, live)) {
    if (!listed) continue;
    Array* elements = listed->if_array();
    if (elements == nullptr) continue;
    for (Value& element : *elements) {
      const Object* entry = element.if_object();
      const Value* name = entry != nullptr ? entry->find("name") : nullptr;
      if (name == nullptr || !name->is_string()) continue;
      // The first instance to list a name supplies the entry: if two instances both list
      // graph_inspect, the client sees one, from the earlier in survey order. The name is copied
      // into the set here, before the element that `name` points into is changed and moved away.
      if (!seen.insert(*name->if_string()).second) continue;
      add_instance_property(element);
      tools.push_back(std::move(element));
    }
  }
  Object o;
  o.insert("tools", Value(std::move(tools)));
  return Value(std::move(o));
}

Value initialize_result(const Value* params) {
  std::string version(kDefaultProtocolVersion);
  if (params != nullptr) {
    if (const Object* p = params->if_object()) {
      // A string version from the client is echoed back; missing params, params that are no object
      // or a version of another type leave the default.
      if (const Value* v = p->find("protocolVersion"); v != nullptr && v->is_string()) version = *v->if_string();
    }
  }
  Object tools;
  tools.insert("listChanged", Value(true));
  Object capabilities;
  capabilities.insert("tools", Value(std::move(tools)));
  Object info;
  info.insert("name", Value(kServerName));
  info.insert("version", Value(kServerVersion));
  Object o;
  o.insert("protocolVersion", Value(std::move(version)));
  o.insert("capabilities", Value(std::move(capabilities)));
  o.insert("serverInfo", Value(std::move(info)));
  return Value(std::move(o));
}

Value list_instances_call(const Services& services) {
  Array metas;
  // The loop range is a member of the temporary survey, which keeps the whole survey alive until
  // the loop ends. Getting the vector through a function call on the temporary would not give that
  // guarantee in every C++ standard.
  for (const LiveInstance& instance : survey_all(services).live) metas.push_back(mcp_bridge::to_value(instance.meta));
  return tool_text_result(json::to_pretty_text(Value(std::move(metas))));
}

// A routing failure when some processes did not answer the listing: the instance named may be
// one of them, so it is not called absent; the quiet ones are named with their reason.
std::string with_quiet_note(const std::string& failure, const InstanceSurvey& survey, const std::string& wanted) {
  if (survey.quiet.empty()) return failure;
  std::string quiet;
  for (const QuietInstance& q : survey.quiet) {
    if (!quiet.empty()) quiet += ", ";
    // Shows the file name without its directory: descriptor /tmp/a.json with reason "timeout"
    // reads "a.json (timeout)".
    fmt::format_to(std::back_inserter(quiet), "{} ({})", std::filesystem::path(q.descriptor).filename().string(), q.reason);
  }
  const bool listed = std::any_of(survey.live.begin(), survey.live.end(),
                                  [&](const LiveInstance& l) { return l.meta.id == wanted; });
  if (!wanted.empty() && !listed) {
    return fmt::format("instance {} did not answer: it is none of those that answered the listing, and these are not "
                       "answering: {}. Answering: {}",
                       json::echo(wanted), quiet, survey.live.empty() ? std::string("none") : live_list_text(survey.live));
  }
  // Reached when the call named no instance: resolve_target finds a named one that is listed, so
  // that case brings no failure here.
  return fmt::format("{} Not answering: {}", failure, quiet);
}

Value forward_call(const Services& services, const std::string& name, Value arguments) {
  std::optional<std::string> instance;
  if (Object* args = arguments.if_object()) {
    if (const Value* v = args->find("instance")) {
      // Another type is no id: sent on elsewhere, the call would reach an instance not meant.
      if (!v->is_string()) {
        return tool_error_result(fmt::format("invalid argument `instance`: {}",
                                             json::invalid_type(*v, "an instance id string from list_instances").message()));
      }
      instance = *v->if_string();
    }
  }
  // Trimmed the same way as in resolve_target, so " k1 " means "k1" in both places. A blank id
  // becomes empty and counts as no id given.
  const std::string wanted(instance ? json::trim_unicode_space(*instance) : std::string_view{});
  std::optional<Target> target;
  if (!wanted.empty() && services.instances != nullptr) {
    // Named and seen before: straight there, without asking every other instance first.
    if (auto descriptor = services.instances->known_descriptor(wanted)) target = Target{wanted, std::move(*descriptor)};
  }
  if (!target) {
    const InstanceSurvey found = survey_all(services);
    auto chosen = choose_target(services, found.live, name, instance);
    if (!chosen) return tool_error_result(with_quiet_note(chosen.error(), found, wanted));
    target = std::move(*chosen);
  }
  // Noted before the call is sent, so a call that then fails still makes this instance the most
  // recent one.
  if (services.recent != nullptr) services.recent->note(target->descriptor, target->id);
  // tools_list added `instance` to the schema for routing here; the instance gets the arguments
  // without it.
  if (Object* args = arguments.if_object()) args->erase("instance");
  // The broker is not null at this point: without one the survey is empty, choose_target fails and
  // the function has already returned.
  auto result = services.instances->forward_tool_call(target->descriptor, target->id, name, std::move(arguments));
  if (!result) return tool_error_result(result.error());
  return tool_result_content(std::move(*result));
}

Value tools_call(const Services& services, const Value* params) {
  // Failures of a tool call are returned as ordinary results marked isError, not as a MethodError,
  // so dispatch_method reports them as success at the method level and the client can read the
  // text.
  if (params == nullptr) return tool_error_result("missing params");
  const Object* p = params->if_object();
  const Value* name = p != nullptr ? p->find("name") : nullptr;
  if (name == nullptr || !name->is_string()) return tool_error_result("missing tool name");
  const std::string& tool = *name->if_string();
  Value arguments = Value(Object{});
  // `params` is const, while forward_call edits the arguments and moves them on, so it gets a copy
  // of its own.
  if (const Value* a = p->find("arguments")) arguments = a->clone();
  if (tool == "listen_audio") {
    if (services.listen == nullptr) return tool_error_result("listen_audio: the listen tool is not served here");
    auto answer = services.listen->call(arguments);
    if (!answer) return tool_error_result(answer.error());
    return tool_text_result(json::to_pretty_text(*answer));
  }
  if (tool == "list_instances") return list_instances_call(services);
  return forward_call(services, tool, std::move(arguments));
}

}  // namespace

Value tool_text_result(std::string_view text) {
  Array content;
  content.push_back(text_item(text));
  return content_result(std::move(content));
}

Value tool_error_result(std::string_view text) {
  Value v = tool_text_result(text);
  v.if_object()->insert("isError", Value(true));
  return v;
}

Value image_content_item(std::string base64) {
  Object o;
  o.insert("type", Value("image"));
  o.insert("data", Value(std::move(base64)));
  o.insert("mimeType", Value("image/png"));
  return Value(std::move(o));
}

// Takes two shapes: a bare string is base64 data labelled audio/wav, and an object must hold both
// `data` and `mimeType` as strings. Anything else gives nullopt, and tool_result_content then adds
// no item for it.
std::optional<Value> audio_content_item(Value attachment) {
  std::string data;
  std::string mime;
  if (std::string* s = attachment.if_string()) {
    data = std::move(*s);
    mime = "audio/wav";
  } else if (Object* o = attachment.if_object()) {
    Value* d = o->find("data");
    Value* m = o->find("mimeType");
    if (d == nullptr || m == nullptr || !d->is_string() || !m->is_string()) return std::nullopt;
    data = std::move(*d->if_string());
    mime = std::move(*m->if_string());
  } else {
    return std::nullopt;
  }
  Object item;
  item.insert("type", Value("audio"));
  item.insert("data", Value(std::move(data)));
  item.insert("mimeType", Value(std::move(mime)));
  return Value(std::move(item));
}

// Splits an instance's answer into one text item followed by its media, images before audio. An
// answer that is not an object has no place for attachments and is printed whole as text.
Value tool_result_content(Value result) {
  Object* o = result.if_object();
  if (o == nullptr) return tool_text_result(json::to_pretty_text(result));
  // The attachments are taken out whole and their texts moved into the items: audio runs to
  // megabytes, and copies of it would cost more than the rest of the call.
  Value* images = o->find("_mcp_images");
  Value* audio = o->find("_mcp_audio");
  const bool has_images = images != nullptr && images->is_array();
  const bool has_audio = audio != nullptr && audio->is_array();
  Value taken_images = has_images ? std::move(*images) : Value();
  Value taken_audio = has_audio ? std::move(*audio) : Value();
  Array media;
  if (has_images) {
    for (Value& image : *taken_images.if_array()) {
      if (std::string* s = image.if_string()) media.push_back(image_content_item(std::move(*s)));
    }
  }
  if (has_audio) {
    for (Value& clip : *taken_audio.if_array()) {
      if (auto item = audio_content_item(std::move(clip))) media.push_back(std::move(*item));
    }
  }
  if (media.empty()) {
    // Nothing came of them: they stay in the text as they came.
    if (has_images) *o->find("_mcp_images") = std::move(taken_images);
    if (has_audio) *o->find("_mcp_audio") = std::move(taken_audio);
    return tool_text_result(json::to_pretty_text(result));
  }
  // Both keys must be gone before the rest is printed below, or the text item would also show what
  // the moves left of them.
  o->erase("_mcp_images");
  o->erase("_mcp_audio");
  Array content;
  content.reserve(media.size() + 1);
  content.push_back(text_item(json::to_pretty_text(result)));
  for (Value& item : media) content.push_back(std::move(item));
  return content_result(std::move(content));
}

// An instance with name Bass, family text synth and id k1 reads "Bass (synth) [k1]"; entries are
// joined with commas, and an empty list gives an empty string.
std::string live_list_text(const std::vector<LiveInstance>& live) {
  std::string out;
  for (const LiveInstance& instance : live) {
    if (!out.empty()) out += ", ";
    fmt::format_to(std::back_inserter(out), "{} ({}) [{}]", instance.meta.name,
                   mcp_bridge::family_text(instance.meta.family), instance.meta.id);
  }
  return out;
}

// Picks by id alone, without looking at tools or recent use. An id must match exactly after
// trimming; with no id, or a blank one, the choice is made only if a single instance is live. The
// empty check comes first, so a named id with nothing live gets the general message.
std::expected<Target, std::string> resolve_target(const std::vector<LiveInstance>& live,
                                                  const std::optional<std::string>& instance) {
  if (live.empty()) return std::unexpected(std::string("no live kivel instance found — load a Kivel plugin"));
  const std::string_view wanted = instance ? json::trim_unicode_space(*instance) : std::string_view{};
  if (!wanted.empty()) {
    for (const LiveInstance& entry : live) {
      if (entry.meta.id == wanted) return Target{entry.meta.id, entry.descriptor};
    }
    return std::unexpected(fmt::format("no live kivel with id {}. Live: {}", json::echo(wanted), live_list_text(live)));
  }
  if (live.size() == 1) return Target{live.front().meta.id, live.front().descriptor};
  return std::unexpected(fmt::format(
      "several kivels are live — pass `instance` (the id from list_instances; it's shown in each kivel's UI). Live: {}",
      live_list_text(live)));
}

void RecentUse::note(const std::string& descriptor, const std::string& id) {
  std::lock_guard lock(mutex_);
  // Orders come from a counter, not a clock, so two uses never tie. `last` answers 0 for a pair
  // that was never noted, which is why orders handed out here need to be above 0 to count in
  // choose_target.
  last_[{descriptor, id}] = next_++;
}

std::uint64_t RecentUse::last(const std::string& descriptor, const std::string& id) const {
  std::lock_guard lock(mutex_);
  const auto it = last_.find({descriptor, id});
  return it == last_.end() ? 0 : it->second;
}

// Keeps a pair if the survey lists it as live or if its descriptor is quiet. A quiet entry is
// matched by descriptor alone, so all ids noted under it keep their order until it answers again.
// Example: with (d1, a), (d1, b) and (d2, c) noted, a survey with (d1, a) live and d2 quiet drops
// only (d1, b).
void RecentUse::prune(const InstanceSurvey& survey) {
  std::set<std::pair<std::string, std::string>> live;
  for (const LiveInstance& l : survey.live) live.emplace(l.descriptor, l.meta.id);
  std::set<std::string> quiet;
  for (const QuietInstance& q : survey.quiet) quiet.insert(q.descriptor);
  std::lock_guard lock(mutex_);
  std::erase_if(last_, [&](const auto& entry) { return !live.contains(entry.first) && !quiet.contains(entry.first.first); });
}

std::vector<std::string> RecentUse::noted_ids() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> ids;
  // The ids come in the map's order, not by recency, and an id noted under two descriptors appears
  // twice.
  for (const auto& [key, order] : last_) ids.push_back(key.second);
  return ids;
}

// Chooses for a call that may name no instance. Example: A and B list the tool and C's listing
// failed, so the pool is A and B; if their last uses are 4 and 7, B is taken. Had neither listed
// it, C alone would be the pool and would be taken.
std::expected<Target, std::string> choose_target(const Services& services, const std::vector<LiveInstance>& live,
                                                 std::string_view tool, const std::optional<std::string>& instance) {
  const bool named = instance && !json::trim_unicode_space(*instance).empty();
  // A named id skips the tool listings, so the instance itself has to answer for a tool it does
  // not have.
  if (named || live.empty() || services.instances == nullptr) return resolve_target(live, instance);
  std::vector<LiveInstance> having;
  std::vector<LiveInstance> unknown;
  const auto listings = tools_of(services, live);
  for (std::size_t i = 0; i < live.size(); ++i) {
    const LiveInstance& entry = live[i];
    const auto& listed = listings[i];
    const Array* tools = listed ? listed->if_array() : nullptr;
    if (tools == nullptr) {
      // A failed or malformed listing does not prove that the tool is absent, so the instance is
      // kept as a fallback for when no other lists it.
      unknown.push_back(entry);
      continue;
    }
    const bool has = std::any_of(tools->begin(), tools->end(), [&](const Value& t) {
      const Object* o = t.if_object();
      const Value* n = o != nullptr ? o->find("name") : nullptr;
      return n != nullptr && n->is_string() && *n->if_string() == tool;
    });
    if (has) having.push_back(entry);
  }
  const std::vector<LiveInstance>& pool = having.empty() ? unknown : having;
  if (pool.empty()) {
    return std::unexpected(
        fmt::format("no live kivel has the tool {}. Live: {}", json::echo(tool), live_list_text(live)));
  }
  if (pool.size() == 1) return Target{pool.front().meta.id, pool.front().descriptor};
  const LiveInstance* latest = nullptr;
  std::uint64_t latest_use = 0;
  for (const LiveInstance& entry : pool) {
    const std::uint64_t use = services.recent != nullptr ? services.recent->last(entry.descriptor, entry.meta.id) : 0;
    // Strictly greater than a start of 0, so an instance without a noted use cannot win, and
    // `latest` stays null if none in the pool has one.
    if (use > latest_use) {
      latest = &entry;
      latest_use = use;
    }
  }
  if (latest != nullptr) return Target{latest->meta.id, latest->descriptor};
  // The pool has at least two entries here, so this yields the error asking for `instance`, naming
  // only the candidates and not every live instance.
  return resolve_target(pool, std::nullopt);
}

// Runs task(0) to task(n - 1) and returns when all have ended. A single task runs on the caller's
// thread, and zero tasks start none. Tasks may run at the same time, so `task` must guard whatever
// they share.
void run_parallel(std::size_t n, const std::function<void(std::size_t)>& task) {
  if (n == 1) {
    task(0);
    return;
  }
  std::mutex mutex;
  std::exception_ptr failure;
  const auto guarded = [&](std::size_t i) {
    try {
      task(i);
    } catch (...) {
      std::lock_guard lock(mutex);
      if (!failure) failure = std::current_exception();
    }
  };
  std::vector<std::thread> threads;
  // Reserved up front so that emplace_back does not reallocate while threads are running.
  threads.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    try {
      threads.emplace_back(guarded, i);
    } catch (const std::system_error&) {
      // If the system refuses another thread, the task runs here instead, so each index is still
      // handled, only with less in parallel.
      guarded(i);
    }
  }
  // Joining comes before the rethrow: the threads use this frame's mutex, failure and task by
  // reference, and destroying a joinable thread ends the process. After it, `failure` can be read
  // without the lock.
  for (std::thread& t : threads) t.join();
  if (failure) std::rethrow_exception(failure);
}

std::expected<Value, MethodError> dispatch_method(const Services& services, std::string_view method,
                                                  const Value* params) {
  if (method == "ping") return Value(Object{});
  if (method == "initialize") return initialize_result(params);
  if (method == "tools/list") return tools_list(services);
  if (method == "tools/call") return tools_call(services, params);
  // -32601 is the JSON-RPC code for an unknown method. An unknown tool name does not end here but
  // goes through tools_call.
  return std::unexpected(MethodError{-32601, fmt::format("method not found: {}", json::echo(method))});
}

}  // namespace kivel::mcp
