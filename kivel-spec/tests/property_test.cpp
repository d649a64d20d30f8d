// Random specs (graphs grown by random edits, random bindings, curves and
// synth settings) written to a value, and to text, read back equal.
#include "spec_fixture.hpp"
#include "spec_maker.hpp"

#include "kivel/spec/spec_text.hpp"

using namespace kivel;
using namespace kivel::spec;
using namespace kivel::spec::testing;


TEST(SpecProperty, RandomSpecsReadBackEqual) {
    for (std::uint32_t seed = 1; seed <= 150; ++seed) {
        // The seed is the maker's only argument and is part of each failure message, so a failing
        // spec can be built again from it alone.
        SpecMaker maker(seed);
        const KivelSpec spec = maker.spec();
        const json::Value written = to_value(spec);
        // Reading takes a clone because written is still needed afterwards, for the messages and
        // for the text form.
        const auto back = json::read_as<KivelSpec>(written.clone());
        ASSERT_TRUE(back) << "seed " << seed << ": " << back.error().message() << "\n" << json::to_text(written);
        ASSERT_EQ(*back, spec) << "seed " << seed << "\n" << json::to_text(written);
        const std::string text = json::to_text(written);
        const auto from_text = read_text<KivelSpec>(text);
        ASSERT_TRUE(from_text) << "seed " << seed << ": " << from_text.error().message();
        ASSERT_EQ(*from_text, spec) << "seed " << seed << "\n" << text;
    }
}

TEST(SpecProperty, RandomSpecsThroughTheTextForm) {
    for (std::uint32_t seed = 1; seed <= 150; ++seed) {
        SpecMaker maker(seed);
        const KivelSpec spec = maker.spec();
        const std::string text = to_json_text(spec);
        const auto back = from_json_text<KivelSpec>(text);
        ASSERT_TRUE(back) << "seed " << seed << ": " << back.error().message() << "\n" << text;
        ASSERT_EQ(*back, spec) << "seed " << seed << "\n" << text;
        // Comparing the texts as well catches what equality can miss: 0.0 and -0.0 compare equal,
        // for example, yet may be written differently.
        ASSERT_EQ(to_json_text(*back), text) << "seed " << seed;
    }
}
