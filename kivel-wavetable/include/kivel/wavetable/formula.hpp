#pragma once
// Wavetable formula language: a one-line arithmetic expression of the cycle
// phase (`phase`, 0 up to but excluding 1) and the morph position (`pos`),
// e.g. 0.7 * saw(phase) + 0.4 * saw(2 * phase).
//
// Formula text comes from outside clients, so the parser bounds both the text
// length and the nesting depth of the tree it builds; evaluation and
// destruction recurse over that tree and so stay within a small stack. A chain
// of one precedence level (a + b - c, a * b / c) is one node whose terms are
// visited in a loop, so a long flat formula costs no depth.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kivel::wavetable {

// Longest formula text accepted, in bytes.
inline constexpr std::size_t kMaxFormulaLength = 64 * 1024;
// Deepest nesting accepted (parentheses, unary signs, powers and call
// arguments add depth; the terms of a flat chain do not).
inline constexpr std::size_t kMaxFormulaDepth = 256;

enum class BinaryOp : std::uint8_t { Add, Sub, Mul, Div, Rem, Pow };

enum class FormulaFunc : std::uint8_t {
  Sin, Cos, Tan, Abs, Sign, Sqrt, Exp, Ln, Floor, Ceil, Frac,
  Saw, Square, Triangle, Pulse, Min, Max, Clamp, Pow,
};

struct FormulaError {
  enum class Kind : std::uint8_t {
    BadNumber,
    UnexpectedChar,
    UnknownFunction,
    UnknownName,
    ExpectedRParen,
    ExpectedRParenAfter,
    UnexpectedEnd,
    UnexpectedToken,
    TrailingInput,
    TooLong,
    TooDeep,
  };
  Kind kind = Kind::UnexpectedEnd;
  std::string text;        // the run, character, name or token text
  std::size_t index = 0;   // TrailingInput: index of the first unconsumed token

  std::string message() const;
  bool operator==(const FormulaError&) const = default;
};

struct FormulaExpr {
  enum class Kind : std::uint8_t { Num, Phase, Pos, Neg, Binary, Chain, Call };
  Kind kind = Kind::Num;
  double num = 0.0;                  // Num
  BinaryOp op = BinaryOp::Add;       // Binary (a power)
  FormulaFunc func = FormulaFunc::Sin;  // Call
  // Neg: 1, Binary: left then right, Chain: the terms, Call: arguments.
  std::vector<FormulaExpr> args;
  // Chain: ops[i] joins the value so far with args[i + 1], left to right.
  std::vector<BinaryOp> ops;

  double eval(double phase, double pos) const;
  bool uses_pos() const;

  bool operator==(const FormulaExpr&) const = default;
};

std::expected<FormulaExpr, FormulaError> parse_formula(std::string_view text);

// n samples of one cycle at phase i / n, non-finite values as 0, divided by
// max(peak, 1e-9); none when the text does not parse.
std::optional<std::vector<float>> render_formula_cycle(std::string_view text, double pos, std::size_t n);

}  // namespace kivel::wavetable
