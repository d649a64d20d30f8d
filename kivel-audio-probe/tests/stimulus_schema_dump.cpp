// Prints the stimulus schemas (as a tool input writes them, in place) and a corpus of stimuli
// for the ajv peer check; each document's verdict is what our readers say of it.
#include <cstdio>
#include <string>

#include "kivel/audio_probe/stimulus_json.hpp"
#include "kivel/audio_probe/stimulus_schema.hpp"
#include "kivel/json/parse.hpp"
#include "kivel/json/write.hpp"

using namespace kivel;
using namespace kivel::audio_probe;

// Builds one JSON object from two sources: the schemas generated from the type descriptions, and
// the documents below with the verdict of the matching reader. Because both come from the same
// program run, a peer can validate each document against its schema and compare its answer with
// `valid`.
int main() {
  // Rows carry no expected verdict; it is computed below. The mix is deliberate in effect: pitch
  // 200 is read without complaint because it fits a u8, while -1 and 60.5 do not read as one. Row
  // order sets the example numbers, so a row inserted in the middle renumbers those after it.
  const char* kExamples = R"([
    {"schema":"MidiStimulus","document":{"kind":"single_note","pitch":60,"duration_ms":400}},
    {"schema":"MidiStimulus","document":{"kind":"clip","notes":[{"at_ms":0,"dur_ms":440,"pitch":48}]}},
    {"schema":"MidiStimulus","document":{"kind":"idle"}},
    {"schema":"MidiStimulus","document":{"kind":"retrigger","pitch":36,"count":8,"note_ms":120}},
    {"schema":"MidiStimulus","document":{"kind":"chord","pitches":[48,52,55],"duration_ms":800}},
    {"schema":"MidiStimulus","document":{"kind":"chord","pitches":[60,64,67],"duration_ms":800}},
    {"schema":"MidiStimulus","document":{"kind":"single_note","pitch":200,"velocity":0,"duration_ms":1}},
    {"schema":"MidiStimulus","document":{"kind":"two_note","first":48,"second":55,"hold_ms":300}},
    {"schema":"MidiStimulus","document":{"kind":"velocity_sweep","pitch":60,"velocities":[],"per_note_ms":200}},
    {"schema":"MidiStimulus","document":{"kind":"pitch_sweep","from":48,"to":60,"duration_ms":1200,"extra":1}},
    {"schema":"MidiStimulus","document":{"kind":"single_note","duration_ms":800}},
    {"schema":"MidiStimulus","document":{"kind":"single_note","pitch":60.5,"duration_ms":400}},
    {"schema":"MidiStimulus","document":{"kind":"single_note","pitch":-1,"duration_ms":400}},
    {"schema":"MidiStimulus","document":{"kind":"sine_tone","freq_hz":440,"duration_ms":500}},
    {"schema":"MidiStimulus","document":{"kind":"clip","notes":[{"at_ms":0,"pitch":48}]}},
    {"schema":"MidiStimulus","document":{"pitch":60,"duration_ms":400}},
    {"schema":"MidiStimulus","document":{"kind":"chord","pitches":"C","duration_ms":800}},
    {"schema":"AudioStimulus","document":{"kind":"impulse"}},
    {"schema":"AudioStimulus","document":{"kind":"synth_di"}},
    {"schema":"AudioStimulus","document":{"kind":"guitar_riff","duration_ms":300}},
    {"schema":"AudioStimulus","document":{"kind":"drum_loop"}},
    {"schema":"AudioStimulus","document":{"kind":"white_noise","duration_ms":500}},
    {"schema":"AudioStimulus","document":{"kind":"sine_tone","freq_hz":-440.5,"duration_ms":500,"level_db":-3}},
    {"schema":"AudioStimulus","document":{"kind":"log_chirp","from_hz":20,"to_hz":20000,"duration_ms":2000}},
    {"schema":"AudioStimulus","document":{"kind":"synth_di","clip":"bass_riff","instrument":"pad"}},
    {"schema":"AudioStimulus","document":{"kind":"sine_tone","duration_ms":500}},
    {"schema":"AudioStimulus","document":{"kind":"synth_di","clip":5}},
    {"schema":"AudioStimulus","document":{"kind":"single_note","pitch":60,"duration_ms":400}},
    {"schema":"AudioStimulus","document":{"kind":"white_noise","duration_ms":500,"level_db":"loud"}},
    {"schema":"CompareStimulus","document":{"kind":"log_chirp","from_hz":20,"to_hz":20000,"duration_ms":2000}},
    {"schema":"CompareStimulus","document":{"kind":"chord","pitches":[60,64,67],"duration_ms":800}},
    {"schema":"CompareStimulus","document":{"kind":"idle","duration_ms":250}},
    {"schema":"CompareStimulus","document":{"kind":"single_note","duration_ms":800}},
    {"schema":"CompareStimulus","document":{"kind":"unknown"}},
    {"schema":"CompareStimulus","document":{"kind":"impulse","duration_ms":1.5}}
  ])";
  auto examples = json::parse(kExamples);
  // If the list does not parse, the program prints nothing and reports failure through its exit
  // code.
  if (!examples) return 1;
  json::Object schemas;
  // Each schema is stored under its type's own name. The `schema` string in a corpus row has to
  // equal one of these keys for the two to be paired.
  for (const schema::TypeInfo* t : {&kMidiStimulusSchema, &kAudioStimulusSchema, &kCompareStimulusSchema}) {
    schemas.insert(std::string(t->name), schema::root_document(schema::Settings::draft07_inline(), *t));
  }
  json::Array corpus;
  std::size_t n = 0;
  // Each row must be an object with a string `schema` and a `document`, because the pointers
  // returned by the lookups are dereferenced untested.
  for (json::Value& e : *examples->if_array()) {
    json::Object& o = *e.if_object();
    const std::string name = *o.find("schema")->if_string();
    // This refers into the parsed list, so `examples` has to outlive the loop body.
    const json::Value& doc = *o.find("document");
    bool valid = false;
    // The first two readers are handed a copy, since doc is needed again for the corpus entry.
    // has_value() asks only whether reading succeeded, not which stimulus came out. Any name other
    // than the first two goes to the compare reader, so a misspelled name would be judged by the
    // wrong rules.
    if (name == "MidiStimulus") valid = midi_stimulus_from_value(json::Value(doc)).has_value();
    else if (name == "AudioStimulus") valid = audio_stimulus_from_value(json::Value(doc)).has_value();
    else valid = compare_stimulus_from_value(doc).has_value();
    // The counter starts at zero, so the first row is "example 0".
    corpus.push_back(json::Value(json::Object{{"document", doc},
                                              {"name", json::Value("example " + std::to_string(n++))},
                                              {"schema", json::Value(name)},
                                              {"valid", json::Value(valid)}}));
  }
  // The corpus and schemas are moved into the result and must not be used after this statement.
  const std::string text = json::to_text(json::Value(json::Object{{"check", json::Value("MidiStimulus")},
                                                                  {"corpus", json::Value(std::move(corpus))},
                                                                  {"schemas", json::Value(std::move(schemas))}}));
  // The output is exactly this JSON text, with no newline added. Anything else printed to stdout
  // would stop a consumer from parsing the whole stream as one document.
  std::fwrite(text.data(), 1, text.size(), stdout);
  return 0;
}
