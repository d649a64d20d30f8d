// Lexer, recursive-descent parser and evaluator of the wavetable formula language.
// Recursion follows real nesting only; the terms of a chain are parsed and
// evaluated in loops.

#include "kivel/wavetable/formula.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "kivel/json/echo.hpp"
#include "kivel/json/unicode.hpp"

namespace kivel::wavetable {
namespace {

// Turns formula text into an expression tree and evaluates that tree at a phase and position.
// parse_formula() checks the length, runs lex() to get a flat token list and hands it to Parser,
// whose methods call one another from loosest to tightest binding and share one cursor. Errors
// travel back as values through std::expected, and the first one ends the work. The tree is then
// walked recursively by eval(), which render_formula_cycle() calls once per sample before scaling
// the cycle by its peak.
enum class TokKind : std::uint8_t { Num, Ident, Plus, Minus, Star, Slash, Percent, Caret, LParen, RParen, Comma };

// num has meaning for Num and ident for Ident. ident is a view into the formula text, so that text
// must outlive the tokens; parse_formula() keeps both in place until the tree is built.
struct Token {
  TokKind kind;
  double num = 0.0;
  std::string_view ident;
};

// These names reach the user through the UnexpectedToken message, so "2*)" reports "unexpected
// token RParen".
std::string_view token_debug(TokKind kind) {
  switch (kind) {
    case TokKind::Num: return "Num";
    case TokKind::Ident: return "Ident";
    case TokKind::Plus: return "Plus";
    case TokKind::Minus: return "Minus";
    case TokKind::Star: return "Star";
    case TokKind::Slash: return "Slash";
    case TokKind::Percent: return "Percent";
    case TokKind::Caret: return "Caret";
    case TokKind::LParen: return "LParen";
    case TokKind::RParen: return "RParen";
    case TokKind::Comma: return "Comma";
  }
  return "?";
}

FormulaError error(FormulaError::Kind kind, std::string text = {}, std::size_t index = 0) {
  return FormulaError{kind, std::move(text), index};
}

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A character in single quotes with the usual escapes.
std::string quote_char(std::string_view ch) {
  if (ch.size() == 1) {
    const auto c = static_cast<unsigned char>(ch[0]);
    switch (c) {
      case '\'': return "'\\''";
      case '\\': return "'\\\\'";
      case '\0': return "'\\0'";
      default: break;
    }
    if (c < 0x20 || c == 0x7F) return fmt::format("'\\u{{{:x}}}'", c);
  }
  return fmt::format("'{}'", ch);
}

// Scans left to right, with i at the first unread byte; each branch moves i forward or returns, so
// the loop ends. There is no exponent form: "1e5" lexes as the number 1 and the name e5, which the
// parser then rejects as trailing input at token 1.
std::expected<std::vector<Token>, FormulaError> lex(std::string_view text) {
  std::vector<Token> tokens;
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    switch (c) {
      case ' ': case '\t': case '\n': case '\r': ++i; continue;
      case '+': tokens.push_back(Token{TokKind::Plus, 0.0, {}}); ++i; continue;
      case '-': tokens.push_back(Token{TokKind::Minus, 0.0, {}}); ++i; continue;
      case '*': tokens.push_back(Token{TokKind::Star, 0.0, {}}); ++i; continue;
      case '/': tokens.push_back(Token{TokKind::Slash, 0.0, {}}); ++i; continue;
      case '%': tokens.push_back(Token{TokKind::Percent, 0.0, {}}); ++i; continue;
      case '^': tokens.push_back(Token{TokKind::Caret, 0.0, {}}); ++i; continue;
      case '(': tokens.push_back(Token{TokKind::LParen, 0.0, {}}); ++i; continue;
      case ')': tokens.push_back(Token{TokKind::RParen, 0.0, {}}); ++i; continue;
      case ',': tokens.push_back(Token{TokKind::Comma, 0.0, {}}); ++i; continue;
      default: break;
    }
    // Takes the longest run of digits and dots first and judges it as a whole, so "1.2.3" is one
    // bad number instead of 1.2 followed by .3.
    if (is_digit(c) || c == '.') {
      std::size_t j = i;
      while (j < text.size() && (is_digit(text[j]) || text[j] == '.')) ++j;
      const std::string_view run = text.substr(i, j - i);
      double value = 0.0;
      const auto [end, ec] = std::from_chars(run.data(), run.data() + run.size(), value);
      // from_chars stops at a second dot, which leaves end short of the run. Out of range is let
      // through because the run is still well formed.
      if (end != run.data() + run.size() || (ec != std::errc{} && ec != std::errc::result_out_of_range)) {
        return std::unexpected(error(FormulaError::Kind::BadNumber, std::string(run)));
      }
      if (ec == std::errc::result_out_of_range) {
        // Too many digits round to infinity, too small a fraction to zero.
        const std::string_view whole = run.substr(0, run.find('.'));
        // value is left unset by from_chars here, so the size is judged by the digits before the
        // dot: a nonzero one means the number was too large, none means it was too small.
        value = whole.find_first_not_of('0') != std::string_view::npos ? HUGE_VAL : 0.0;
      }
      tokens.push_back(Token{TokKind::Num, value, {}});
      i = j;
      continue;
    }
    if (is_alpha(c)) {
      std::size_t j = i;
      while (j < text.size() && (is_alpha(text[j]) || is_digit(text[j]))) ++j;
      tokens.push_back({TokKind::Ident, 0.0, text.substr(i, j - i)});
      i = j;
      continue;
    }
    // A byte that starts no UTF-8 character is shown as the replacement character.
    const json::Utf8Char decoded = json::decode_utf8(text, i);
    // Copies the whole multi-byte character, so that é is reported as one character and not as its
    // first byte.
    std::string ch = decoded.valid ? std::string(text.substr(i, decoded.length)) : std::string("\xEF\xBF\xBD");
    return std::unexpected(error(FormulaError::Kind::UnexpectedChar, std::move(ch)));
  }
  return tokens;
}

// Matches are exact and case-sensitive, and several names share a function: "log" is the natural
// logarithm, just like "ln".
std::optional<FormulaFunc> function_named(std::string_view name) {
  static constexpr std::pair<std::string_view, FormulaFunc> kTable[] = {
      {"sin", FormulaFunc::Sin},         {"cos", FormulaFunc::Cos},       {"tan", FormulaFunc::Tan},
      {"abs", FormulaFunc::Abs},         {"sign", FormulaFunc::Sign},     {"sqrt", FormulaFunc::Sqrt},
      {"exp", FormulaFunc::Exp},         {"ln", FormulaFunc::Ln},         {"log", FormulaFunc::Ln},
      {"floor", FormulaFunc::Floor},     {"ceil", FormulaFunc::Ceil},     {"frac", FormulaFunc::Frac},
      {"saw", FormulaFunc::Saw},         {"square", FormulaFunc::Square}, {"sqr", FormulaFunc::Square},
      {"triangle", FormulaFunc::Triangle}, {"tri", FormulaFunc::Triangle}, {"pulse", FormulaFunc::Pulse},
      {"min", FormulaFunc::Min},         {"max", FormulaFunc::Max},       {"clamp", FormulaFunc::Clamp},
      {"pow", FormulaFunc::Pow},
  };
  for (const auto& [n, f] : kTable) {
    if (n == name) return f;
  }
  return std::nullopt;
}

// Resolves a name that is not followed by a parenthesis. Function names are absent here, so a bare
// "sin" ends up as an unknown name.
std::optional<FormulaExpr> name_value(std::string_view name) {
  FormulaExpr e;
  if (name == "phase" || name == "t" || name == "x") {
    e.kind = FormulaExpr::Kind::Phase;
  } else if (name == "pos" || name == "p") {
    e.kind = FormulaExpr::Kind::Pos;
  } else if (name == "pi") {
    // kind stays untouched for constants, which relies on a default-built FormulaExpr being a Num.
    e.num = 3.141592653589793;
  } else if (name == "tau" || name == "twopi") {
    e.num = 6.283185307179586;
  } else if (name == "e") {
    e.num = 2.718281828459045;
  } else {
    return std::nullopt;
  }
  return e;
}

// A parsed subtree with its height, so that evaluation depth stays bounded.
struct Node {
  FormulaExpr expr;
  // A leaf counts 1 and make() adds 1 above the tallest child.
  std::size_t height = 1;
};

using Result = std::expected<Node, FormulaError>;

// Precedence follows from the call order expression(), term(), unary(), power(), primary(). On
// success a method leaves pos_ just past what it consumed. On failure pos_ may stand anywhere,
// which is fine because the error goes straight up and nothing is retried.
class Parser {
 public:
  explicit Parser(const std::vector<Token>& tokens) : tokens_(tokens) {}

  Result parse() {
    auto e = expression();
    if (!e) return e;
    // A valid prefix is not enough: "1 2" parses the 1 and fails here with index 1, counted in
    // tokens from 0.
    if (pos_ < tokens_.size()) return std::unexpected(error(FormulaError::Kind::TrailingInput, {}, pos_));
    return e;
  }

 private:
  const Token* peek() const { return pos_ < tokens_.size() ? &tokens_[pos_] : nullptr; }
  // False at the end of input too, so callers need no separate bounds check before they read
  // tokens_[pos_].
  bool at(TokKind kind) const { return pos_ < tokens_.size() && tokens_[pos_].kind == kind; }

  // Moves the children into a new parent node and works out its height. The caller fills in op,
  // ops or func afterwards, and only when the node was made.
  static std::expected<Node, FormulaError> make(FormulaExpr::Kind kind, std::vector<Node> children) {
    Node n;
    n.expr.kind = kind;
    std::size_t h = 0;
    n.expr.args.reserve(children.size());
    for (auto& c : children) {
      h = std::max(h, c.height);
      n.expr.args.push_back(std::move(c.expr));
    }
    n.height = h + 1;
    // Height needs its own check beside depth_. In "1+2*(...)^2" a pair of parentheses adds a sum,
    // a product and a power to the tree but only two levels to the descent.
    if (n.height > kMaxFormulaDepth) return std::unexpected(error(FormulaError::Kind::TooDeep));
    return n;
  }

  // A flat run of terms of one precedence level is one node, however long.
  static Result chain(std::vector<Node> terms, std::vector<BinaryOp> ops) {
    // A lone term passes through without a wrapper, so a plain number does not gain height from
    // the precedence levels it went through.
    if (terms.size() == 1) return std::move(terms.front());
    auto n = make(FormulaExpr::Kind::Chain, std::move(terms));
    // ops holds one entry fewer than args: "8-3-2" gives args 8, 3, 2 and two Sub, which eval()
    // folds from the left to 3.
    if (n) n->expr.ops = std::move(ops);
    return n;
  }

  static Result binary(BinaryOp op, Node left, Node right) {
    std::vector<Node> children;
    children.push_back(std::move(left));
    children.push_back(std::move(right));
    auto n = make(FormulaExpr::Kind::Binary, std::move(children));
    if (n) n->expr.op = op;
    return n;
  }

  // Guards the recursion of the descent itself: each nested call site
  // (parentheses, unary minus, powers, call arguments) counts one level.
  struct Level {
    // The destructor lowers the counter on every way out, early error returns included.
    // expression() and unary() both take a Level, so a pair of parentheses costs two.
    explicit Level(std::size_t& d) : depth(d) { ++depth; }
    ~Level() { --depth; }
    Level(const Level&) = delete;
    Level& operator=(const Level&) = delete;
    std::size_t& depth;
  };
  // Must be asked after the Level is built, since the current call is then already counted.
  bool too_deep() const { return depth_ > kMaxFormulaDepth; }

  // Parses a sum. It is also the entry point for parentheses and call arguments, so the check at
  // its top stops deep nesting before the stack grows further.
  Result expression() {
    Level level(depth_);
    if (too_deep()) return std::unexpected(error(FormulaError::Kind::TooDeep));
    std::vector<Node> terms;
    std::vector<BinaryOp> ops;
    auto first = term();
    if (!first) return first;
    terms.push_back(std::move(*first));
    while (at(TokKind::Plus) || at(TokKind::Minus)) {
      ops.push_back(tokens_[pos_].kind == TokKind::Plus ? BinaryOp::Add : BinaryOp::Sub);
      ++pos_;
      auto next = term();
      if (!next) return next;
      terms.push_back(std::move(*next));
    }
    return chain(std::move(terms), std::move(ops));
  }

  // Parses a product. The three operators rank equally and fold from the left, so "7%4*2" is
  // (7%4)*2 = 6.
  Result term() {
    std::vector<Node> factors;
    std::vector<BinaryOp> ops;
    auto first = unary();
    if (!first) return first;
    factors.push_back(std::move(*first));
    while (at(TokKind::Star) || at(TokKind::Slash) || at(TokKind::Percent)) {
      const TokKind k = tokens_[pos_].kind;
      ops.push_back(k == TokKind::Star ? BinaryOp::Mul : k == TokKind::Slash ? BinaryOp::Div : BinaryOp::Rem);
      ++pos_;
      auto next = unary();
      if (!next) return next;
      factors.push_back(std::move(*next));
    }
    return chain(std::move(factors), std::move(ops));
  }

  // A sign binds looser than a power but tighter than a product: "-2^2" negates 2^2 and gives -4.
  // Leading plus signs are skipped in a loop and leave no node, while each minus recurses and adds
  // a Neg.
  Result unary() {
    Level level(depth_);
    if (too_deep()) return std::unexpected(error(FormulaError::Kind::TooDeep));
    while (at(TokKind::Plus)) ++pos_;
    if (at(TokKind::Minus)) {
      ++pos_;
      auto operand = unary();
      if (!operand) return operand;
      std::vector<Node> children;
      children.push_back(std::move(*operand));
      return make(FormulaExpr::Kind::Neg, std::move(children));
    }
    return power();
  }

  Result power() {
    auto base = primary();
    if (!base) return base;
    if (at(TokKind::Caret)) {
      ++pos_;
      // Reading the exponent through unary() allows "2^-1" and makes powers group to the right:
      // "2^3^2" is 2^(3^2) = 512.
      auto exponent = unary();
      if (!exponent) return exponent;
      return binary(BinaryOp::Pow, std::move(*base), std::move(*exponent));
    }
    return base;
  }

  // Reads a number, a name, a call or a parenthesised expression; other tokens cannot start an
  // operand.
  Result primary() {
    const Token* tok = peek();
    if (tok == nullptr) return std::unexpected(error(FormulaError::Kind::UnexpectedEnd));
    switch (tok->kind) {
      case TokKind::Num: {
        ++pos_;
        Node n;
        n.expr.num = tok->num;
        return n;
      }
      case TokKind::Ident: {
        const std::string_view name = tok->ident;
        ++pos_;
        // The parenthesis alone decides between call and value, so "x(2)" is reported as an
        // unknown function although x is a variable.
        if (at(TokKind::LParen)) return call(name);
        auto value = name_value(name);
        if (!value) return std::unexpected(error(FormulaError::Kind::UnknownName, std::string(name)));
        return Node{std::move(*value), 1};
      }
      case TokKind::LParen: {
        ++pos_;
        // Parentheses only group: the inner node is returned as it is and adds no height of its
        // own.
        auto inner = expression();
        if (!inner) return inner;
        if (!at(TokKind::RParen)) return std::unexpected(error(FormulaError::Kind::ExpectedRParen));
        ++pos_;
        return inner;
      }
      default:
        return std::unexpected(error(FormulaError::Kind::UnexpectedToken, std::string(token_debug(tok->kind))));
    }
  }

  // Entered with pos_ on the left parenthesis. An empty list is accepted, but after a comma
  // another argument must follow, so "sin(1,)" fails on the closing parenthesis.
  Result call(std::string_view name) {
    ++pos_;  // the left parenthesis
    std::vector<Node> args;
    if (at(TokKind::RParen)) {
      ++pos_;
    } else {
      for (;;) {
        auto arg = expression();
        if (!arg) return arg;
        args.push_back(std::move(*arg));
        if (at(TokKind::Comma)) {
          ++pos_;
          continue;
        }
        if (at(TokKind::RParen)) {
          ++pos_;
          break;
        }
        return std::unexpected(error(FormulaError::Kind::ExpectedRParenAfter, std::string(name)));
      }
    }
    // The name is looked up after the arguments are read, so an error inside them is reported
    // ahead of an unknown function. The number of arguments is not checked; call_value() fills in
    // missing ones.
    const auto func = function_named(name);
    if (!func) return std::unexpected(error(FormulaError::Kind::UnknownFunction, std::string(name)));
    auto n = make(FormulaExpr::Kind::Call, std::move(args));
    if (n) n->expr.func = *func;
    return n;
  }

  // Held by reference, so the token vector must outlive the parser.
  const std::vector<Token>& tokens_;
  std::size_t pos_ = 0;
  std::size_t depth_ = 0;
};

// Rounds down, not towards zero, so the waveforms stay periodic below zero: -0.25 gives 0.75.
double frac(double a) { return a - std::floor(a); }

double apply(BinaryOp op, double l, double r) {
  switch (op) {
    case BinaryOp::Add: return l + r;
    case BinaryOp::Sub: return l - r;
    case BinaryOp::Mul: return l * r;
    case BinaryOp::Div: return l / r;
    // fmod takes the sign of the left operand, so -1 % 3 is -1 and not 2.
    case BinaryOp::Rem: return std::fmod(l, r);
    case BinaryOp::Pow: return std::pow(l, r);
  }
  return 0.0;
}

// Missing arguments read as 0, so max(-2) is 0 and pulse(phase) without a width stays at -1.
double call_value(FormulaFunc func, const double* v, std::size_t count) {
  const double a = count > 0 ? v[0] : 0.0;
  const double b = count > 1 ? v[1] : 0.0;
  const double c = count > 2 ? v[2] : 0.0;
  switch (func) {
    case FormulaFunc::Sin: return std::sin(a);
    case FormulaFunc::Cos: return std::cos(a);
    case FormulaFunc::Tan: return std::tan(a);
    case FormulaFunc::Abs: return std::fabs(a);
    case FormulaFunc::Sign:
      // Without this test NaN would fail both comparisons below and come out as 1.
      if (std::isnan(a)) return a;
      return a == 0.0 ? 0.0 : (a < 0.0 ? -1.0 : 1.0);
    case FormulaFunc::Sqrt: return a > 0.0 ? std::sqrt(a) : 0.0;
    case FormulaFunc::Exp: return std::exp(a);
    // Zero, negative and NaN input all take the floor of 1e-12, which bounds the result at about
    // -27.6 from below.
    case FormulaFunc::Ln: return std::log(a > 1e-12 ? a : 1e-12);
    case FormulaFunc::Floor: return std::floor(a);
    case FormulaFunc::Ceil: return std::ceil(a);
    case FormulaFunc::Frac: return frac(a);
    case FormulaFunc::Saw: return 2.0 * frac(a) - 1.0;
    case FormulaFunc::Square: return frac(a) < 0.5 ? 1.0 : -1.0;
    // Starts at its top: phase 0 gives 1, 0.25 gives 0 and 0.5 gives -1.
    case FormulaFunc::Triangle: return 2.0 * std::fabs(2.0 * frac(a) - 1.0) - 1.0;
    case FormulaFunc::Pulse: return frac(a) < b ? 1.0 : -1.0;
    case FormulaFunc::Min: return std::fmin(a, b);
    case FormulaFunc::Max: return std::fmax(a, b);
    case FormulaFunc::Clamp: {
      // fmin and fmax drop a NaN operand, so without this line NaN would turn into one of the
      // bounds. The bounds may come in either order: clamp(5, 3, 1) is 3.
      if (std::isnan(a)) return a;
      const double lo = std::fmin(b, c);
      const double hi = std::fmax(b, c);
      return std::fmin(std::fmax(a, lo), hi);
    }
    case FormulaFunc::Pow: return std::pow(a, b);
  }
  return 0.0;
}

}  // namespace

std::string FormulaError::message() const {
  switch (kind) {
    case Kind::BadNumber: return fmt::format("bad number \"{}\"", json::echo(text));
    case Kind::UnexpectedChar: return fmt::format("unexpected char {}", quote_char(text));
    case Kind::UnknownFunction: return fmt::format("unknown function \"{}\"", json::echo(text));
    case Kind::UnknownName:
      return fmt::format("unknown name \"{}\" (variables: phase/pos; constants: pi/tau/e)", json::echo(text));
    case Kind::ExpectedRParen: return "expected ')'";
    // The open parenthesis is part of the text: "sin(1" reports "expected ')' after sin(".
    case Kind::ExpectedRParenAfter: return fmt::format("expected ')' after {}(", text);
    case Kind::UnexpectedEnd: return "unexpected end of formula";
    case Kind::UnexpectedToken: return fmt::format("unexpected token {}", text);
    case Kind::TrailingInput: return fmt::format("trailing input near token {}", index);
    case Kind::TooLong: return fmt::format("formula is too long (more than {} bytes)", kMaxFormulaLength);
    case Kind::TooDeep: return fmt::format("formula nests too deeply (more than {} levels)", kMaxFormulaDepth);
  }
  return "formula error";
}

std::expected<FormulaExpr, FormulaError> parse_formula(std::string_view text) {
  // Checked before lexing, so the limit also bounds the number of tokens and tree nodes.
  if (text.size() > kMaxFormulaLength) return std::unexpected(error(FormulaError::Kind::TooLong));
  auto tokens = lex(text);
  if (!tokens) return std::unexpected(std::move(tokens.error()));
  Parser parser(*tokens);
  auto node = parser.parse();
  if (!node) return std::unexpected(std::move(node.error()));
  // The height is dropped here, as its limit was already enforced while the tree was built.
  return std::move(node->expr);
}

// Pure function of its arguments and the tree, so one parsed formula can be evaluated for sample
// after sample. Infinity and NaN are passed on; the renderers turn them into 0.
double FormulaExpr::eval(double phase, double pos) const {
  switch (kind) {
    case Kind::Num: return num;
    case Kind::Phase: return phase;
    case Kind::Pos: return pos;
    case Kind::Neg: return args.empty() ? 0.0 : -args[0].eval(phase, pos);
    case Kind::Binary: {
      if (args.size() < 2) return 0.0;
      return apply(op, args[0].eval(phase, pos), args[1].eval(phase, pos));
    }
    case Kind::Chain: {
      if (args.empty()) return 0.0;
      double value = args[0].eval(phase, pos);
      // Takes the shorter of the two lists, so a node whose ops and args do not match is not read
      // out of bounds.
      const std::size_t n = std::min(ops.size() + 1, args.size());
      for (std::size_t i = 1; i < n; ++i) value = apply(ops[i - 1], value, args[i].eval(phase, pos));
      return value;
    }
    case Kind::Call: {
      // No function reads past its third argument and evaluation has no
      // effects, so further arguments are skipped.
      double values[3] = {0.0, 0.0, 0.0};
      const std::size_t used = std::min<std::size_t>(args.size(), 3);
      for (std::size_t i = 0; i < used; ++i) values[i] = args[i].eval(phase, pos);
      return call_value(func, values, used);
    }
  }
  return 0.0;
}

// Looks at the names used, not at their effect: "pos*0" counts as using the position.
bool FormulaExpr::uses_pos() const {
  if (kind == Kind::Pos) return true;
  return std::any_of(args.begin(), args.end(), [](const FormulaExpr& a) { return a.uses_pos(); });
}

// The phase runs over i/n and stops short of 1, so n = 4 samples 0, 0.25, 0.5 and 0.75 and the
// cycle joins its own start. A formula that does not parse gives nullopt without the reason; n = 0
// gives an empty cycle.
std::optional<std::vector<float>> render_formula_cycle(std::string_view text, double pos, std::size_t n) {
  auto expr = parse_formula(text);
  if (!expr) return std::nullopt;
  std::vector<double> values(n);
  double peak = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    double v = expr->eval(static_cast<double>(i) / static_cast<double>(n), pos);
    if (!std::isfinite(v)) v = 0.0;
    values[i] = v;
    peak = std::max(peak, std::fabs(v));
  }
  // The lower limit keeps a silent cycle from dividing by zero. It also limits the boost: a peak
  // of 1e-10 comes out as 0.1, not 1.
  const double scale = std::max(peak, 1e-9);
  std::vector<float> out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<float>(values[i] / scale);
  return out;
}

}  // namespace kivel::wavetable
