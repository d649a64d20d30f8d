// Prints what the text writers give, for the check of the text form with
// Python's json module (json_peer.py):
//   spec <TAB> text form <TAB> value form      one line per test document
//   numbers <TAB> [f64 list] <TAB> hex floats   the f64 rule over awkward values
//   text <TAB> a text that must parse
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

#include "documents.hpp"
#include "kivel/json/write.hpp"
#include "kivel/spec/spec_text.hpp"
#include "kivel/spec/starting.hpp"
#include "kivel/spec/summary.hpp"

using namespace kivel;

int main() {
    for (const std::string_view doc : spec::testing::kDocuments) {
        auto s = spec::from_json_text<spec::KivelSpec>(doc);
        if (!s) {
            std::fprintf(stderr, "%s\n", s.error().message().c_str());
            return 1;
        }
        std::printf("spec\t%s\t%s\n", spec::to_json_text(*s).c_str(), json::to_text(spec::to_value(*s)).c_str());
    }
    const spec::KivelSpec synth = spec::default_synth_spec("New Synth");
    std::printf("spec\t%s\t%s\n", spec::to_json_text(synth).c_str(), json::to_text(spec::to_value(synth)).c_str());

    const double numbers[] = {0.0,     -0.0,   1.0,   0.1,   1.0 / 3.0,          2.5e-5, 0.00001, 9.99999e-6,
                              1e-7,    1.5e-7, 800.0, 1e15,  9007199254740993.0, 1e16,   1e21,    -2.5e300,
                              5e-324,  2.2250738585072014e-308, std::numeric_limits<double>::max(),
                              123456789012345.67, 0.30000000000000004};
    std::string list;
    json::TextWriter w(list);
    w.begin_array();
    std::string hex;
    for (const double d : numbers) {
        w.f64(d);
        char buf[64];
        std::snprintf(buf, sizeof buf, "%a ", d);
        hex += buf;
    }
    w.end_array();
    std::printf("numbers\t%s\t%s\n", list.c_str(), hex.c_str());

    const auto effect = spec::from_json_text<spec::KivelSpec>(spec::testing::kEffectDocument);
    if (!effect) return 1;
    std::printf("text\t%s\n", spec::to_json_text(spec::BindingSummary::of(effect->controls.bindings[0])).c_str());
    return 0;
}
