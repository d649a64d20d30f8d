// Writes the spec schema (open and closed) and a corpus of documents with this
// validator's verdict on each, for the ajv peer check (ajv_peer.js).
#include <cstdio>

#include "corpus.hpp"
#include "documents.hpp"
#include "kivel/json/write.hpp"
#include "kivel/spec/spec_json.hpp"
#include "kivel/spec/spec_schema.hpp"
#include "kivel/spec/starting.hpp"
#include "kivel/validate/schema.hpp"
#include "spec_maker.hpp"

using namespace kivel;

int main() {
    std::vector<validate::testing::NamedDocument> corpus = validate::testing::edge_documents();
    // The document is written from the model, so it has the form the spec writer gives it and not
    // that of any source text.
    auto add_spec = [&](std::string name, const spec::KivelSpec& s) { corpus.push_back({std::move(name), spec::to_value(s)}); };
    auto valid = json::read_as<spec::KivelSpec>(validate::testing::doc(validate::testing::kValid));
    // The inner graph of this spec's node 1 is used below, so without a spec the run ends with
    // code 1 and writes nothing.
    if (!valid) return 1;
    add_spec("default synth", spec::default_synth_spec("Init"));
    add_spec("wrapped graph", spec::spec_from_dsp_graph("Wrapped", spec::KivelFamily::delay, *valid->graph.nodes[1].dsp));
    for (std::string_view text : {spec::testing::kMinimalDocument, spec::testing::kEffectDocument, spec::testing::kInstrumentDocument}) {
        json::Value d = validate::testing::doc(text);
        // Reading consumes its argument, so a clone is read and d remains for the entry as given.
        // A text that reads gives two entries, the others one.
        if (auto s = json::read_as<spec::KivelSpec>(d.clone())) add_spec("written test document", *s);
        corpus.push_back({"test document", std::move(d)});
    }
    // Two entries for each seed, 160 in all.
    for (std::uint32_t seed = 1; seed <= 80; ++seed) {
        spec::testing::SpecMaker maker(seed);
        spec::KivelSpec s = maker.spec();
        // Taken before within_limits changes s in place, so the spec outside the limits is kept as
        // well.
        corpus.push_back({"random " + std::to_string(seed), spec::to_value(s)});
        validate::testing::within_limits(s);
        add_spec("random within limits " + std::to_string(seed), s);
    }

    json::Array entries;
    for (auto& [name, document] : corpus) {
        // The verdict must come before the document is moved into its entry. It is the schema's
        // alone: a document marked valid may still break a structure rule.
        const bool ok = validate::schema_check(document).empty();
        entries.push_back(json::make_object({{"name", json::Value(name)}, {"document", std::move(document)}, {"valid", ok}}));
    }
    json::Value out = json::make_object({
        {"schemas", json::make_object({{"KivelSpec", spec::spec_schema_document()}, {"KivelSpec closed", validate::closed_spec_schema()}})},
        {"check", json::Value("KivelSpec closed")},
        {"corpus", json::Value(std::move(entries))},
    });
    const std::string text = json::to_text(out);
    // Written by length, with no line end added, so the output is exactly the JSON text.
    std::fwrite(text.data(), 1, text.size(), stdout);
    return 0;
}
