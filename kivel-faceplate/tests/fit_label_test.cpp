/*
 * Checks how a label is shortened to an estimated width, first on hand-picked cases and then on a
 * table read from disk. The limit is the width divided by 0.55 of the font size, rounded down and
 * never below three. A longer text keeps one character less than the limit and gains an ellipsis.
 * Lengths count characters, so the table test decodes UTF-8 to check them.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "kivel/faceplate/fit_label.hpp"
#include "kivel/json/unicode.hpp"

namespace kivel::faceplate {
namespace {

struct FitCase {
    const char* text;
    float width;
    float font_size;
    const char* expected;
};

TEST(FitLabel, KeepsLimitMinusOneCharactersAndTheEllipsis) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // Width 55 at size 10 sits exactly on the limit of ten. Width 23 gives 23 / 5.5 = 4.18, so
    // four: three letters and the ellipsis.
    const FitCase cases[] = {
        // 10 / 5.5 = 1.8 -> 1 character, raised to 3.
        {"Oscillator", 0, 10, "Os\u2026"},
        {"Oscillator", -20, 10, "Os\u2026"},
        {"Oscillator", nan, 10, "Os\u2026"},
        {"Osc", 0, 10, "Osc"},
        {"ab", 0, 10, "ab"},
        {"", 0, 10, ""},
        // 56 / 5.5 = 10.2 -> ten characters fit, eleven do not.
        {"Oscillator", 56, 10, "Oscillator"},
        {"Oscillators", 56, 10, "Oscillato\u2026"},
        {"Oscillator", 55, 10, "Oscillator"},
        {"Oscillators", 55, 10, "Oscillato\u2026"},
        {"Oscillators", inf, 10, "Oscillators"},
        {"Oscillators", 1e30f, 10, "Oscillators"},
        // A zero font size makes the estimate infinite.
        {"Oscillators", 10, 0, "Oscillators"},
        // Characters, not bytes.
        {"\u00e9\u00e8\u00ea\u00eb\u00e0\u00e2", 23, 10, "\u00e9\u00e8\u00ea\u2026"},
        {"\u97f3\u8272\u30d5\u30a3\u30eb\u30bf", 0, 10, "\u97f3\u8272\u2026"},
        {"\U0001F3B9\U0001F3B8\U0001F941\U0001F3BA", 0, 10, "\U0001F3B9\U0001F3B8\u2026"},
        // A byte that is not UTF-8 is one character.
        {"\xff\xfe\xfd\xfc", 0, 10, "\xff\xfe\u2026"},
    };
    for (const FitCase& c : cases) {
        EXPECT_EQ(fit_label(c.text, c.width, c.font_size), c.expected) << c.text << " " << c.width;
    }
}

TEST(FitLabel, AHugeLabelIsCutWithoutReadingItAll) {
    const std::string huge(1 << 20, 'x');
    EXPECT_EQ(fit_label(huge, 56, 10), std::string(9, 'x') + "\u2026");
}

}  // namespace
}  // namespace kivel::faceplate

namespace kivel::faceplate {
namespace {

// Empty fields are kept: "a", two tabs and "b" give three fields with an empty one in the middle,
// and an empty line gives one empty field. Later columns therefore keep their index.
std::vector<std::string> split_tabs(const std::string& line) {
    std::vector<std::string> out;
    std::size_t at = 0;
    while (true) {
        const std::size_t tab = line.find('\t', at);
        out.push_back(line.substr(at, tab == std::string::npos ? std::string::npos : tab - at));
        if (tab == std::string::npos) return out;
        at = tab + 1;
    }
}

std::size_t scalars(std::string_view s) {
    std::size_t n = 0;
    // Steps by the decoded length, so the three-byte ellipsis counts as one.
    for (std::size_t at = 0; at < s.size(); at += json::decode_utf8(s, at).length) ++n;
    return n;
}

// The table's counts come from Python's len (data/fit_label_oracle.py writes it).
TEST(FitLabel, AgreesWithTheCountsOfAnOutsideOracle) {
    std::ifstream in(std::string(KIVEL_FACEPLATE_TEST_DIR) + "/data/fit_label_table.tsv");
    ASSERT_TRUE(in.good());
    std::string line;
    std::getline(in, line);  // header
    int rows = 0;
    while (std::getline(in, line)) {
        const auto f = split_tabs(line);
        // Stops the test before f[4] could be read past the end of a short row. The columns are
        // text, width, font size, expected label and its character count.
        ASSERT_EQ(f.size(), 5u) << line;
        const std::string got = fit_label(f[0], std::stof(f[1]), std::stof(f[2]));
        EXPECT_EQ(got, f[3]) << f[0] << " at " << f[1] << " / " << f[2];
        EXPECT_EQ(scalars(got), std::stoul(f[4])) << f[0];
        ++rows;
    }
    // With no rows the loop would check nothing and still pass, so a minimum is required.
    EXPECT_GT(rows, 200);
}

}  // namespace
}  // namespace kivel::faceplate
