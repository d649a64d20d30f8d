/*
 * Checks the formula language from text to samples. parse_formula gives an expression or an error
 * message, eval computes it for one phase and position, and render_formula_cycle samples a whole
 * cycle and scales it by its peak. The parse tests compare full messages, the evaluation tests
 * compare values, and two tests set long nested input, which is refused, against long flat input,
 * which must work.
 */
#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kivel/wavetable/formula.hpp"

namespace kivel::wavetable {
namespace {

// Turns either outcome into text, so an input that parses unexpectedly shows up as "<parsed>" in
// the failure output.
std::string error_text(std::string_view text) {
  auto r = parse_formula(text);
  return r ? std::string("<parsed>") : r.error().message();
}

// NaN equals nothing, so a formula that fails to parse also fails the caller's comparison.
double value_of(std::string_view text, double phase = 0.0, double pos = 0.0) {
  auto r = parse_formula(text);
  EXPECT_TRUE(r.has_value()) << text;
  return r ? r->eval(phase, pos) : std::numeric_limits<double>::quiet_NaN();
}

TEST(FormulaParse, ErrorTexts) {
  struct Case {
    const char* text;
    const char* message;
  };
  // The cases also fix which error wins. "foo(1" reports the missing parenthesis, so that is
  // checked before the function name; "1 + ( $" reports the character, so the whole text is split
  // into tokens before parsing. Token numbers start at 0, which makes the extra parenthesis in
  // "sin(phase))" token 4. A broken UTF-8 sequence is shown as the replacement character.
  const Case cases[] = {
      {"phasee", "unknown name \"phasee\" (variables: phase/pos; constants: pi/tau/e)"},
      {"PHASE", "unknown name \"PHASE\" (variables: phase/pos; constants: pi/tau/e)"},
      {"sin", "unknown name \"sin\" (variables: phase/pos; constants: pi/tau/e)"},
      {"foo(1)", "unknown function \"foo\""},
      {"foo(1", "expected ')' after foo("},
      {"sin(1 2)", "expected ')' after sin("},
      {"(1 + 2", "expected ')'"},
      {"1 +", "unexpected end of formula"},
      {"", "unexpected end of formula"},
      {"  \t\n", "unexpected end of formula"},
      {"*2", "unexpected token Star"},
      {")", "unexpected token RParen"},
      {"1 2", "trailing input near token 1"},
      {"sin(phase))", "trailing input near token 4"},
      {"1.2.3", "bad number \"1.2.3\""},
      {".", "bad number \".\""},
      {"2 $ 3", "unexpected char '$'"},
      {"1 + ( $", "unexpected char '$'"},
      {"phase \xC3\xA9", "unexpected char '\xC3\xA9'"},
      {"phase \xC3(", "unexpected char '\xEF\xBF\xBD'"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_text(c.text), c.message) << c.text;
}

TEST(FormulaParse, LexingOfNumbersAndIdentifiers) {
  EXPECT_DOUBLE_EQ(value_of("1."), 1.0);
  EXPECT_DOUBLE_EQ(value_of(".5"), 0.5);
  // Leading zeros do not switch to octal.
  EXPECT_DOUBLE_EQ(value_of("007"), 7.0);
  // No exponent inside a number: 1e3 is the number 1 followed by a name.
  EXPECT_EQ(error_text("1e3"), "trailing input near token 1");
  EXPECT_DOUBLE_EQ(value_of("sin (0)"), 0.0);  // white space before the call's parenthesis
  // Values beyond the range of a double become infinity, and those too small become 0; neither is
  // a "bad number".
  EXPECT_TRUE(std::isinf(value_of(std::string(400, '9'))));
  EXPECT_EQ(value_of("." + std::string(400, '0') + "1"), 0.0);
}

TEST(FormulaEval, OperatorsAndPrecedence) {
  struct Case {
    const char* text;
    double expected;
  };
  // Power binds tighter than a leading minus and groups to the right: 2 ^ (3 ^ 2) = 512. The
  // remainder takes the sign of its left operand. Missing arguments count as 0, so min(1) is 0 and
  // cos() is 1, and surplus ones are ignored, as in max(1, 2, 99). Logarithms clamp their input at
  // 1e-12, whose logarithm is -27.63, and sqrt clamps its at 0.
  const Case cases[] = {
      {"-2 ^ 2", -4.0},  {"2 ^ 3 ^ 2", 512.0}, {"2 ^ -1", 0.5},   {"10 % 3", 1.0},   {"-1 % 3", -1.0},
      {"+ - + 1", -1.0}, {"1 - 2 - 3", -4.0},  {"8 / 4 / 2", 1.0}, {"2 * 3 + 4", 10.0}, {"2 + 3 * 4", 14.0},
      {"clamp(5, 2)", 2.0}, {"min(1)", 0.0},   {"cos()", 1.0},    {"exp()", 1.0},    {"pulse(0.3)", -1.0},
      {"pi", 3.141592653589793}, {"tau", 6.283185307179586}, {"twopi", 6.283185307179586}, {"e", 2.718281828459045},
      {"sqrt(-4)", 0.0}, {"ln(0)", -27.631021115928547}, {"log(-1)", -27.631021115928547}, {"sign(-3)", -1.0},
      {"sign(0)", 0.0},  {"floor(-1.5)", -2.0}, {"ceil(1.2)", 2.0}, {"frac(-0.25)", 0.75}, {"saw(0.25)", -0.5},
      {"square(0.5)", -1.0}, {"sqr(0.49)", 1.0}, {"triangle(0)", 1.0}, {"tri(0.5)", -1.0}, {"max(1, 2, 99)", 2.0},
      {"pow(2, 10)", 1024.0}, {"abs(-3)", 3.0},
  };
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(value_of(c.text), c.expected) << c.text;
  // Evaluation itself lets NaN and infinity through; replacing them is left to the rendering step.
  EXPECT_TRUE(std::isnan(value_of("5 % 0")));
  EXPECT_TRUE(std::isinf(value_of("1 / 0")));
}

TEST(FormulaEval, VariablesAndFunctionsOfPhase) {
  // 0.24 and 0.26 lie on either side of the pulse width of 0.25.
  for (double ph : {0.0, 0.1, 0.24, 0.26, 0.7}) {
    EXPECT_DOUBLE_EQ(value_of("pulse(phase, 0.25)", ph), ph < 0.25 ? 1.0 : -1.0);
    // Clamp accepts its bounds in either order.
    EXPECT_DOUBLE_EQ(value_of("clamp(phase * 4, 1, 0)", ph), value_of("clamp(phase * 4, 0, 1)", ph));
    EXPECT_DOUBLE_EQ(value_of("t + x", ph), 2.0 * ph);
  }
  EXPECT_DOUBLE_EQ(value_of("p + pos", 0.0, 0.3), 0.6);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  auto min_nan = parse_formula("min(phase, 3)");
  ASSERT_TRUE(min_nan);
  // A NaN operand is passed over and the other one returned.
  EXPECT_DOUBLE_EQ(min_nan->eval(nan, 0.0), 3.0);
  auto clamp_nan = parse_formula("clamp(1, phase, phase)");
  ASSERT_TRUE(clamp_nan);
  (void)clamp_nan->eval(nan, 0.0);  // undefined bounds: any value, no abort
}

// The answer comes from the text, not the value: "pos * 0" counts although its result never
// changes. The name has to be found below signs and inside calls too, also under its short form p.
TEST(FormulaEval, UsesPos) {
  EXPECT_TRUE(parse_formula("sin(phase) + pos")->uses_pos());
  EXPECT_TRUE(parse_formula("pos * 0")->uses_pos());
  EXPECT_TRUE(parse_formula("-max(1, p)")->uses_pos());
  EXPECT_FALSE(parse_formula("sin(phase)")->uses_pos());
  EXPECT_FALSE(parse_formula("3")->uses_pos());
}

TEST(FormulaParse, HostileInputIsBoundedNotFatal) {
  const std::string too_deep = "formula nests too deeply (more than " + std::to_string(kMaxFormulaDepth) + " levels)";
  // Only failure is checked here, since an input this long could break either the length or the
  // depth bound.
  EXPECT_FALSE(parse_formula(std::string(100000, '(')).has_value());
  // Parentheses, signs and the right side of a power can each nest without end. Each needs the
  // depth bound, or input like this would exhaust the stack.
  EXPECT_EQ(error_text(std::string(60000, '(')), too_deep);
  EXPECT_EQ(error_text(std::string(30000, '-') + "1"), too_deep);
  std::string powers;
  for (int i = 0; i < 20000; ++i) powers += "2^-";
  EXPECT_EQ(error_text(powers + "1"), too_deep);
  // Blank text within the bound would report an unexpected end, so this message shows that length
  // is checked first.
  EXPECT_EQ(error_text(std::string(kMaxFormulaLength + 1, ' ')),
            "formula is too long (more than " + std::to_string(kMaxFormulaLength) + " bytes)");
  // Ordinary nesting is well within the bound.
  EXPECT_DOUBLE_EQ(value_of(std::string(40, '(') + "1" + std::string(40, ')')), 1.0);
  // An even number of signs cancels out.
  EXPECT_DOUBLE_EQ(value_of(std::string(40, '-') + "1"), 1.0);
}

TEST(FormulaEval, FlatChainsAreNotNesting) {
  // 300 terms of a sum, each itself a short sum with a product: no nesting at all.
  const std::string term = "0 + 0.001*sin(tau*phase)";
  std::string text = term;
  for (int k = 1; k < 300; ++k) text += " + " + term;
  const std::size_t n = 64;
  auto cycle = render_formula_cycle(text, 0.0, n);
  ASSERT_TRUE(cycle) << error_text(text);
  std::vector<double> direct(n);
  double peak = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    double sum = 0.0;
    // Adds in the parser's left-to-right order, the 0.0 included, because floating-point sums
    // depend on order.
    for (int k = 0; k < 300; ++k) sum = sum + 0.0 + 0.001 * std::sin(6.283185307179586 * (double(i) / double(n)));
    direct[i] = sum;
    peak = std::max(peak, std::fabs(sum));
  }
  // The rendered cycle is divided by its peak, so the reference has to be as well.
  for (std::size_t i = 0; i < n; ++i) EXPECT_FLOAT_EQ((*cycle)[i], float(direct[i] / peak)) << i;

  // Chains keep their left-to-right order, and a formula as long as the text bound parses.
  EXPECT_DOUBLE_EQ(value_of("1 - 2 + 3 - 4"), -2.0);
  // Left to right: 6 / 4 = 1.5, and 1.5 % 1 = 0.5.
  EXPECT_DOUBLE_EQ(value_of("2 * 3 / 4 % 1"), 0.5);
  std::string longest = "1";
  while (longest.size() + 6 <= kMaxFormulaLength) longest += " - 1*1";
  // Each added piece is 6 bytes long and subtracts 1. With two pieces the text has 13 bytes and
  // the value is 1 - 12 / 6 = -1.
  EXPECT_DOUBLE_EQ(value_of(longest), 1.0 - double((longest.size() - 1) / 6));
  EXPECT_TRUE(render_formula_cycle(longest, 0.0, 16));
}

TEST(FormulaRender, CycleScaling) {
  // Samples that are not finite are rendered as 0, and an all-zero cycle is still a success.
  auto zeros = render_formula_cycle("1 / 0", 0.0, 8);
  ASSERT_TRUE(zeros);
  for (float v : *zeros) EXPECT_EQ(v, 0.0f);
  auto ones = render_formula_cycle("0.5", 0.0, 8);
  ASSERT_TRUE(ones);
  for (float v : *ones) EXPECT_EQ(v, 1.0f);
  // The divisor never drops below 1e-9, so 1e-10 comes out as 0.1 and near-silence is not raised
  // to full scale.
  auto tiny = render_formula_cycle("0.0000000001", 0.0, 8);
  ASSERT_TRUE(tiny);
  for (float v : *tiny) EXPECT_FLOAT_EQ(v, 0.1f);
  EXPECT_FALSE(render_formula_cycle("saw(phase", 0.0, 8));
  // Zero samples give an empty cycle, not an error.
  EXPECT_TRUE(render_formula_cycle("phase", 0.0, 0)->empty());
  // Phase runs over 0, 0.25, 0.5 and 0.75 without reaching 1. Halved by pos, the peak is 0.375, so
  // sample 1 becomes 0.125 / 0.375 = 1/3.
  auto ramp = render_formula_cycle("phase * pos", 0.5, 4);
  ASSERT_TRUE(ramp);
  EXPECT_FLOAT_EQ((*ramp)[1], 1.0f / 3.0f);
  EXPECT_FLOAT_EQ((*ramp)[3], 1.0f);
}

}  // namespace
}  // namespace kivel::wavetable
