// Prints a studio song's tool schemas and example arguments for the ajv peer check:
// {"schemas": {tool: input schema}, "check": tool, "corpus": [{name, document, valid, schema}]};
// every tool also meets a document that is not an object, which its schema refuses.
#include <cstdio>

#include "kivel/json/parse.hpp"
#include "kivel/json/write.hpp"
#include "kivel/midi_studio/handler.hpp"

using namespace kivel;

// Builds one JSON text in memory and writes it to standard output. The tool list of a fresh set's
// first song supplies the schemas, and a literal table supplies example arguments with the verdict
// expected of them. The loop over the tools fills the schema map and the start of the corpus, and
// the loop over the examples appends the rest. A corpus entry names its schema by tool, so the
// schema text is not repeated.
int main() {
  auto set = midi_studio::DocumentSet::create("midi_7");
  const json::Value tools = midi_studio::song_tool_list(*set->entries[0].tools);
  // The valid flag is the schema's verdict, not the tool's: a bpm of 0.001 counts as valid because
  // the schema asks just for a number, while a set_tempo call takes 1 to 1000. Null passes for
  // pitch, track and path but not for velocity.
  const char* kExamples = R"([
    {"tool":"add_notes","valid":true,"arguments":{"track":0,"notes":[{"pitch":60,"start_beat":1.5,"len_beat":0.5},
      {"name":"C4","start_tick":10,"len_tick":480,"velocity":127},{"name":"F#3","start_beat":0,"len_beat":1,"pitch":null}]}},
    {"tool":"add_notes","valid":true,"arguments":{"track":1,"notes":[]}},
    {"tool":"set_tempo","valid":true,"arguments":{"bpm":120}},
    {"tool":"set_tempo","valid":true,"arguments":{"bpm":0.001}},
    {"tool":"set_time_sig","valid":true,"arguments":{"numerator":6,"denominator":8}},
    {"tool":"transpose","valid":true,"arguments":{"semitones":12}},
    {"tool":"transpose","valid":true,"arguments":{"track":0,"semitones":-60}},
    {"tool":"transpose","valid":true,"arguments":{"track":null,"semitones":0}},
    {"tool":"quantize","valid":true,"arguments":{"grid_ticks":120}},
    {"tool":"quantize","valid":true,"arguments":{"track":0,"grid_ticks":5}},
    {"tool":"export_mid","valid":true,"arguments":{}},
    {"tool":"export_mid","valid":true,"arguments":{"path":null}},
    {"tool":"export_mid","valid":true,"arguments":{"path":"/tmp/kivel-studio/song.mid"}},
    {"tool":"import_mid","valid":true,"arguments":{"path":"song.mid"}},
    {"tool":"inspect_song","valid":true,"arguments":{}},
    {"tool":"clear","valid":true,"arguments":{}},
    {"tool":"new_song","valid":true,"arguments":{"name":"Bass"}},
    {"tool":"list_songs","valid":true,"arguments":{}},
    {"tool":"select_song","valid":true,"arguments":{"song_id":"midi_7_1"}},
    {"tool":"close_song","valid":true,"arguments":{"song_id":"midi_7_2"}},
    {"tool":"set_tempo","valid":false,"arguments":{}},
    {"tool":"set_time_sig","valid":false,"arguments":{"numerator":-1,"denominator":4}},
    {"tool":"add_notes","valid":false,"arguments":{"track":0,"notes":[{"velocity":null}]}},
    {"tool":"inspect_song","valid":false,"arguments":{"x":1}},
    {"tool":"import_mid","valid":false,"arguments":{"path":5}}
  ])";
  auto examples = json::parse(kExamples);
  // A mistyped table ends the run with status 1 and no output, so it cannot pass for an empty
  // corpus.
  if (!examples) return 1;
  json::Object schemas;
  json::Array corpus;
  for (const json::Value& entry : *tools.if_array()) {
    const json::Object& o = *entry.if_object();
    const std::string& name = *o.find("name")->if_string();
    schemas.insert(name, *o.find("inputSchema"));
    // The number 5 gives a tool one refused document even when the example table does not name it.
    corpus.push_back(json::Value(json::Object{{"document", json::Value(5)}, {"name", json::Value("not an object")},
                                              {"schema", json::Value(name)}, {"valid", json::Value(false)}}));
  }
  // Numbers follow the table from 0, so "example 3" leads back to its fourth row.
  std::size_t n = 0;
  for (json::Value& e : *examples->if_array()) {
    json::Object& o = *e.if_object();
    corpus.push_back(json::Value(json::Object{{"document", *o.find("arguments")},
                                              {"name", json::Value("example " + std::to_string(n++))},
                                              {"schema", *o.find("tool")},
                                              {"valid", *o.find("valid")}}));
  }
  const std::string text = json::to_text(json::Value(json::Object{
      {"check", json::Value("inspect_song")}, {"corpus", json::Value(std::move(corpus))}, {"schemas", json::Value(std::move(schemas))}}));
  // The length comes from the string, and no newline is added after the JSON.
  std::fwrite(text.data(), 1, text.size(), stdout);
  return 0;
}
