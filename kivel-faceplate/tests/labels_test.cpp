/*
 * Checks `humanize_ident` in two passes: a fixed table of identifiers with their labels, then a
 * larger Unicode list whose labels a small Python script works out on its own. The second pass
 * sends the identifiers through a file, one a line, and compares the whole output as one string.
 */
#include "kivel/faceplate/labels.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "kivel/test_support/run_command.hpp"
#include "kivel/test_support/temp_dir.hpp"

namespace kivel::faceplate {
namespace {

TEST(HumanizeIdent, Cases) {
    // "_a__b_" splits at its underscores into empty, a, empty, b, empty; the empty pieces go and
    // "A B" is left. "___" has no words at all, so it comes back unchanged. One letter may grow
    // when raised: ß becomes SS.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"cutoff_hz", "Cutoff Hz"},   {"lfo_rate", "Lfo Rate"},       {"ALL_CAPS", "ALL CAPS"},
        {"mixDb_level", "MixDb Level"}, {"_a__b_", "A B"},            {"c_sharp", "C#"},
        {"f_sharp", "F#"},            {"g_sharp", "G#"},              {"h_sharp", "H Sharp"},
        {"C_sharp", "C Sharp"},       {"c_sharp_2", "C Sharp 2"},     {"", ""},
        {"___", "___"},               {"band_2", "Band 2"},           {"straße_groß", "Straße Groß"},
        {"ßpitze", "SSpitze"},        {"\u01C6_x", "\u01C4 X"},       {"\u0149a", "\u02BCNa"},
        {"\xFF_bad", "\xFF Bad"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(humanize_ident(in), out) << in;
}

// python3's own str.upper and split give the same labels, byte for byte.
TEST(HumanizeIdent, MatchesPython) {
    // No identifier may hold a newline, since the file has one a line. The table's \xFF case stays
    // out because Python's strict UTF-8 reading would raise on it.
    const std::vector<std::string> idents = {
        "cutoff_hz", "_a__b_", "c_sharp", "a_sharp", "h_sharp", "C_sharp", "c_sharp_2", "", "__",
        "ßeta_ǆungla", "ŉ_x", "αlpha_ωmega", "ΐota", "ﬁne_ﬆop", "ǅ_ǈ", "mixDb_level", "band_2", "ᾳ_ᾼ",
        "𐐨_deseret", "i_ı_ı",
    };
    test_support::TempDir dir("kivel-labels");
    const auto input = dir.path / "idents.txt";
    {
        // The inner scope closes the stream, so the file is complete on disk before Python opens
        // it.
        std::ofstream out(input, std::ios::binary);
        for (const auto& s : idents) out << s << '\n';
    }
    const auto script = dir.path / "labels.py";
    {
        std::ofstream out(script);
        out << R"(import sys
def label(s):
    if len(s.encode()) == 7 and s[0] in "abcdefg" and s.endswith("_sharp"):
        return s[0].upper() + "#"
    words = [p[0].upper() + p[1:] for p in s.split("_") if p]
    return " ".join(words) if words else s
for line in open(sys.argv[1], encoding="utf-8").read().split("\n")[:-1]:
    sys.stdout.buffer.write((label(line) + "\n").encode())
)";
    }
    const std::string got = test_support::run_command("/usr/bin/python3 " + script.string() + " " + input.string());
    std::string want;
    // The script ends each label with a newline too, so the empty identifier still counts as a
    // line.
    for (const auto& s : idents) want += humanize_ident(s) + "\n";
    EXPECT_EQ(got, want);
}

}  // namespace
}  // namespace kivel::faceplate
