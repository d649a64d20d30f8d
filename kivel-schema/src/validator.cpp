/*
 * Compiles a JSON Schema into a flat list of nodes and checks documents against it. Compiler turns
 * schemas into Nodes that link to one another by index, so references may form loops; the root is
 * index 0, where checking starts. A keyword the compiler does not know fails the compile. Checker
 * walks nodes and document together: with a Report it gathers failures and their paths up to a
 * limit, without one it stops at the first failure. Several steps walk two member lists side by
 * side and rely on json::Object giving its members in key order.
 */
#include "kivel/schema/validator.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <string_view>
#include <utility>

#include "kivel/json/echo.hpp"
#include "kivel/json/unicode.hpp"
#include "kivel/json/write.hpp"

namespace kivel::schema {

namespace {

// Nesting of schemas met while compiling, and of schema steps while checking
// (references and combinators that do not descend into the document). Only a
// foreign schema or a reference loop comes near them.
constexpr int kMaxCompileDepth = 256;
// Steps into members and elements add one as well, so the document's own nesting counts too.
// Without this limit a schema that is just {"$ref": "#"} would recurse without end.
constexpr int kMaxCheckDepth = 1024;
// Unexpected members named in one additional-properties text; the rest are counted.
constexpr std::size_t kMaxNamedKeys = 16;

// One bit per type name, so a list of types folds into one mask: ["string", "null"] gives 32 + 1 =
// 33.
enum TypeBit : std::uint8_t {
  kNull = 1,
  kBoolean = 2,
  kObject = 4,
  kArray = 8,
  kNumber = 16,
  kString = 32,
  kInteger = 64,
};

std::optional<std::uint8_t> type_bit(std::string_view name) {
  if (name == "null") return kNull;
  if (name == "boolean") return kBoolean;
  if (name == "object") return kObject;
  if (name == "array") return kArray;
  if (name == "number") return kNumber;
  if (name == "string") return kString;
  if (name == "integer") return kInteger;
  return std::nullopt;
}

bool has_type(const json::Value& v, std::uint8_t mask) {
  switch (v.kind()) {
    case json::Kind::null: return (mask & kNull) != 0;
    case json::Kind::boolean: return (mask & kBoolean) != 0;
    case json::Kind::object: return (mask & kObject) != 0;
    case json::Kind::array: return (mask & kArray) != 0;
    case json::Kind::string: return (mask & kString) != 0;
    case json::Kind::uint:
    case json::Kind::int_: return (mask & (kNumber | kInteger)) != 0;
    case json::Kind::float_: {
      if ((mask & kNumber) != 0) return true;
      const double d = *v.if_float();
      // A float counts as an integer when it has no fraction: 3.0 passes, 3.5 does not. The
      // isfinite test is needed because trunc leaves infinity unchanged, which would then pass.
      return (mask & kInteger) != 0 && std::isfinite(d) && std::trunc(d) == d;
    }
  }
  return false;
}

// Numbers compare by value whatever their kind; long double holds every 64-bit
// integer exactly.
long double number_of(const json::Value& v) {
  if (const auto* u = v.if_uint()) return static_cast<long double>(*u);
  if (const auto* i = v.if_int()) return static_cast<long double>(*i);
  if (const auto* d = v.if_float()) return static_cast<long double>(*d);
  return 0.0L;
}

// Structural equality for enum and const. Numbers are compared before kinds, so 1 equals 1.0,
// while 1 and true differ by kind. Values nested beyond kMaxCompileDepth count as unequal, which
// bounds the recursion.
bool json_equal(const json::Value& a, const json::Value& b, int depth) {
  if (depth > kMaxCompileDepth) return false;
  if (a.is_number() && b.is_number()) return number_of(a) == number_of(b);
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case json::Kind::null: return true;
    case json::Kind::boolean: return *a.if_bool() == *b.if_bool();
    case json::Kind::string: return *a.if_string() == *b.if_string();
    case json::Kind::array: {
      const json::Array& x = *a.if_array();
      const json::Array& y = *b.if_array();
      if (x.size() != y.size()) return false;
      for (std::size_t i = 0; i < x.size(); ++i) {
        if (!json_equal(x[i], y[i], depth + 1)) return false;
      }
      return true;
    }
    case json::Kind::object: {
      const json::Object& x = *a.if_object();
      const json::Object& y = *b.if_object();
      if (x.size() != y.size()) return false;
      auto xi = x.begin();
      auto yi = y.begin();
      // Members are paired by position, which works because both objects give their keys in the
      // same order. The equal sizes tested above keep yi in range.
      for (; xi != x.end(); ++xi, ++yi) {
        if (xi->key != yi->key || !json_equal(xi->value, yi->value, depth + 1)) return false;
      }
      return true;
    }
    default: return false;
  }
}

// Length in characters rather than bytes: a two-byte "é" counts 1. The loop advances by the
// decoded length, so it depends on decode_utf8 giving at least 1.
std::size_t code_points(std::string_view s) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size(); i += json::decode_utf8(s, i).length) ++n;
  return n;
}

std::string quoted(std::string_view s) {
  std::string out;
  json::append_string(out, s);
  return out;
}

}  // namespace

// Escapes one member name for a JSON Pointer, where "/" separates tokens and "~" starts an escape:
// "a/b~c" becomes "a~1b~0c". Compiler::resolve undoes this, so a definition can be looked up even
// when its name holds these characters.
std::string escape_pointer_token(std::string_view token) {
  std::string out;
  out.reserve(token.size());
  for (char c : token) {
    if (c == '~') {
      out += "~0";
    } else if (c == '/') {
      out += "~1";
    } else {
      out.push_back(c);
    }
  }
  return out;
}

namespace {

// Writes compact JSON text until it holds more than `max_bytes`; false once it does. Long texts
// are written from a prefix, so no call copies much more than the limit.
bool append_bounded(const json::Value& v, std::string& out, std::size_t max_bytes, int depth) {
  if (out.size() > max_bytes) return false;
  if (const std::string* s = v.if_string()) {
    // One byte beyond the limit is enough to make an over-long text fail the size test at the end:
    // with max_bytes 4, ten letters are cut to five, and the quotes bring the output to seven.
    json::append_string(out, std::string_view(*s).substr(0, max_bytes + 1));
  } else if (const json::Array* a = v.if_array(); a && depth < kMaxCompileDepth) {
    out.push_back('[');
    for (std::size_t i = 0; i < a->size(); ++i) {
      if (i > 0) out.push_back(',');
      if (!append_bounded((*a)[i], out, max_bytes, depth + 1)) return false;
    }
    out.push_back(']');
  } else if (const json::Object* o = v.if_object(); o && depth < kMaxCompileDepth) {
    out.push_back('{');
    bool first = true;
    for (const json::Member& m : *o) {
      if (!first) out.push_back(',');
      first = false;
      json::append_string(out, std::string_view(m.key).substr(0, max_bytes + 1));
      out.push_back(':');
      if (!append_bounded(m.value, out, max_bytes, depth + 1)) return false;
    }
    out.push_back('}');
  } else if (v.is_array() || v.is_object()) {
    // Containers at the depth limit are abbreviated, which bounds the recursion.
    out += "…";
  } else {
    json::write(v, out);
  }
  return out.size() <= max_bytes;
}

}  // namespace

// Short values come back as whole JSON text. Longer ones are cut, and the ellipsis is added after
// the cut, so the result can be slightly longer than max_bytes.
std::string value_excerpt(const json::Value& v, std::size_t max_bytes) {
  std::string text;
  if (append_bounded(v, text, max_bytes, 0)) return text;
  // append_bounded returned false, so text holds more than max_bytes bytes and text[cut] exists.
  std::size_t cut = max_bytes;
  // Back up to the start of a UTF-8 character.
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  text.resize(cut);
  text += "…";
  return text;
}

struct Validator::Compiled {
  // One compiled schema. Links to other nodes are indexes, with -1 for none, so the list can grow
  // or move without breaking them. An unset optional or an empty list means there is nothing to
  // check for that keyword.
  struct Node {
    enum class Form : std::uint8_t { always, never, checks };
    // The values always and never stand for the boolean schemas true and false; checks means that
    // the fields below apply.
    Form form = Form::checks;
    // When set, check follows this link and ignores the other fields: in draft-07, keywords beside
    // $ref have no effect.
    int ref = -1;
    bool has_type = false;
    std::uint8_t type_mask = 0;
    std::vector<std::string> type_names;
    std::optional<json::Array> enum_values;
    std::optional<json::Value> const_value;
    std::vector<std::pair<std::string, int>> properties;  // in key order
    std::vector<std::string> required;
    int additional = -1;        // -1: any member allowed
    // Set when additionalProperties is the literal false. The checker then names the unexpected
    // members in one text instead of failing them one by one.
    bool additional_false = false;
    int items = -1;             // one schema for every element
    std::vector<int> tuple_items;
    // Kept apart from tuple_items because the tuple may be empty, in which case no element is
    // checked.
    bool has_tuple = false;
    std::optional<json::Value> minimum;
    std::optional<json::Value> maximum;
    std::optional<std::uint64_t> min_length;
    std::optional<std::uint64_t> min_items;
    std::vector<int> all_of;
    std::vector<int> any_of;
    std::vector<int> one_of;
  };
  std::vector<Node> nodes;
};

namespace {

using Node = Validator::Compiled::Node;

// Turns a schema document into nodes. It holds the root by reference, so the document must outlive
// run(). The nodes are moved out at the end of run(), so a Compiler serves for one run.
class Compiler {
public:
  explicit Compiler(const json::Value& root) : root_(root) {}

  std::expected<std::vector<Node>, CompileError> run() {
    // The root is compiled first so that it takes index 0.
    auto r = compile_ref("");
    if (!r) return std::unexpected(r.error());
    // Every definition compiles, referenced or not: none may hold a keyword the checks lack.
    if (const json::Object* o = root_.if_object()) {
      if (const json::Value* defs = o->find("definitions")) {
        if (const json::Object* map = defs->if_object()) {
          for (const json::Member& m : *map) {
            // The pointer is built in the form that a decoded $ref has, so a definition already
            // reached that way is found in by_pointer_ and not compiled twice.
            auto d = compile_ref("/definitions/" + escape_pointer_token(m.key));
            if (!d) return std::unexpected(d.error());
          }
        }
      }
    }
    return std::move(nodes_);
  }

private:
  static std::unexpected<CompileError> error(std::string text) { return std::unexpected(CompileError{std::move(text)}); }

  // The schema that a JSON Pointer (already taken out of its URI fragment) names.
  const json::Value* resolve(std::string_view pointer) const {
    const json::Value* at = &root_;
    std::size_t i = 0;
    while (i < pointer.size()) {
      if (pointer[i] != '/') return nullptr;
      const std::size_t end = std::min(pointer.find('/', i + 1), pointer.size());
      std::string token;
      for (std::size_t k = i + 1; k < end; ++k) {
        // Both escapes are undone in a single pass, so "~01" gives "~1" and not "/".
        if (pointer[k] == '~' && k + 1 < end && (pointer[k + 1] == '0' || pointer[k + 1] == '1')) {
          token.push_back(pointer[k + 1] == '0' ? '~' : '/');
          ++k;
        } else {
          token.push_back(pointer[k]);
        }
      }
      if (const json::Object* o = at->if_object()) {
        at = o->find(token);
      } else if (const json::Array* a = at->if_array()) {
        // Only plain digits count as an index. At most 18 of them keeps the number below 10^18, so
        // stoull can neither throw nor overflow.
        if (token.empty() || token.size() > 18 || !std::all_of(token.begin(), token.end(), [](char c) { return c >= '0' && c <= '9'; })) {
          return nullptr;
        }
        const std::size_t index = std::stoull(token);
        at = index < a->size() ? &(*a)[index] : nullptr;
      } else {
        return nullptr;
      }
      if (at == nullptr) return nullptr;
      i = end;
    }
    return at;
  }

  // Turns %XX into the byte it names: "%2F" gives "/". A "%" without two hex digits after it gives
  // nullopt, which build reports as a malformed reference.
  static std::optional<std::string> percent_decode(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
      if (s[i] != '%') {
        out.push_back(s[i]);
        continue;
      }
      auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
      };
      if (i + 2 >= s.size()) return std::nullopt;
      const int hi = hex(s[i + 1]);
      const int lo = hex(s[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      out.push_back(static_cast<char>(hi * 16 + lo));
      i += 2;
    }
    return out;
  }

  std::expected<int, CompileError> compile_ref(const std::string& pointer) {
    if (auto it = by_pointer_.find(pointer); it != by_pointer_.end()) return it->second;
    const json::Value* target = resolve(pointer);
    if (target == nullptr) return error("unresolved schema reference #" + pointer);
    // The index is reserved and recorded before the target is built. A schema that refers to
    // itself then finds its own index in by_pointer_ instead of recursing without end. The empty
    // node is a placeholder until build returns.
    const int index = static_cast<int>(nodes_.size());
    nodes_.emplace_back();
    by_pointer_.emplace(pointer, index);
    auto node = build(*target, depth_);
    if (!node) return std::unexpected(node.error());
    // Written through the index, because build may have appended nodes and moved the vector's
    // storage.
    nodes_[static_cast<std::size_t>(index)] = std::move(*node);
    return index;
  }

  // Compiles a schema met in place. Its children are appended first, so its own index is known
  // only at the end. A $ref to the same spot goes through compile_ref and gets a node of its own.
  std::expected<int, CompileError> compile(const json::Value& schema, int depth) {
    auto node = build(schema, depth);
    if (!node) return std::unexpected(node.error());
    nodes_.push_back(std::move(*node));
    return static_cast<int>(nodes_.size() - 1);
  }

  std::expected<std::vector<int>, CompileError> compile_list(const json::Value& v, std::string_view keyword, int depth) {
    const json::Array* a = v.if_array();
    if (a == nullptr || a->empty()) return error(std::string(keyword) + " must be a non-empty array of schemas");
    std::vector<int> out;
    for (const json::Value& s : *a) {
      auto i = compile(s, depth + 1);
      if (!i) return std::unexpected(i.error());
      out.push_back(*i);
    }
    return out;
  }

  static std::optional<std::uint64_t> non_negative_integer(const json::Value& v) {
    if (const auto* u = v.if_uint()) return *u;
    // A schema may write 3.0 for 3. The upper bound lies below 2^64, about 1.845e19, so the cast
    // stays in range.
    if (const auto* d = v.if_float(); d && *d >= 0 && std::trunc(*d) == *d && *d < 1.8e19) {
      return static_cast<std::uint64_t>(*d);
    }
    return std::nullopt;
  }

  // Reads one schema keyword by keyword into a Node, compiling subschemas on the way. The first
  // malformed or unknown keyword ends the whole compile, since callers pass the error straight up.
  std::expected<Node, CompileError> build(const json::Value& schema, int depth) {
    if (depth > kMaxCompileDepth) return error("schema nests too deeply");
    Node n;
    if (const bool* b = schema.if_bool()) {
      n.form = *b ? Node::Form::always : Node::Form::never;
      return n;
    }
    const json::Object* o = schema.if_object();
    if (o == nullptr) return error("a schema must be an object or a boolean");
    for (const json::Member& m : *o) {
      const std::string& k = m.key;
      const json::Value& v = m.value;
      // These do not affect checking: format and default are accepted but not enforced, and the
      // root's definitions are compiled by run().
      if (k == "format" || k == "description" || k == "default" || k == "title" || k == "definitions") continue;
      if (k == "$schema") {
        const std::string* s = v.if_string();
        if (s == nullptr || (*s != "http://json-schema.org/draft-07/schema#" && *s != "http://json-schema.org/draft-07/schema")) {
          return error("unsupported meta-schema");
        }
      } else if (k == "$ref") {
        const std::string* s = v.if_string();
        // "#" alone is allowed and yields the empty pointer, which names the root. The empty test
        // must come before the first character is read.
        if (s == nullptr || s->empty() || (*s)[0] != '#') return error("only local schema references are supported");
        auto decoded = percent_decode(std::string_view(*s).substr(1));
        if (!decoded) return error("malformed schema reference " + *s);
        // compile_ref takes no depth argument and reads depth_ instead. The value is raised for
        // this reference and restored afterwards, so long chains of references still hit the depth
        // limit while sibling keywords are not charged for them.
        const int saved = depth_;
        depth_ = depth + 1;
        auto r = compile_ref(*decoded);
        depth_ = saved;
        if (!r) return std::unexpected(r.error());
        n.ref = *r;
      } else if (k == "type") {
        n.has_type = true;
        auto add = [&n](const json::Value& t) -> bool {
          const std::string* name = t.if_string();
          if (name == nullptr) return false;
          const auto bit = type_bit(*name);
          if (!bit) return false;
          n.type_mask |= *bit;
          n.type_names.push_back(*name);
          return true;
        };
        if (const json::Array* list = v.if_array()) {
          if (list->empty()) return error("type must name at least one type");
          for (const json::Value& t : *list) {
            if (!add(t)) return error("type must name JSON types");
          }
        } else if (!add(v)) {
          return error("type must name JSON types");
        }
      } else if (k == "enum") {
        const json::Array* list = v.if_array();
        if (list == nullptr || list->empty()) return error("enum must be a non-empty array");
        n.enum_values = *list;
      } else if (k == "const") {
        n.const_value = v;
      } else if (k == "properties") {
        const json::Object* map = v.if_object();
        if (map == nullptr) return error("properties must be an object of schemas");
        for (const json::Member& p : *map) {
          auto i = compile(p.value, depth + 1);
          if (!i) return std::unexpected(i.error());
          n.properties.emplace_back(p.key, *i);
        }
      } else if (k == "required") {
        const json::Array* list = v.if_array();
        if (list == nullptr) return error("required must be an array of texts");
        for (const json::Value& r : *list) {
          if (!r.is_string()) return error("required must be an array of texts");
          n.required.push_back(*r.if_string());
        }
      } else if (k == "additionalProperties") {
        // The literal false is also compiled like any other schema, because a non-negative
        // additional is what makes check look at extra members.
        if (const bool* b = v.if_bool(); b && !*b) n.additional_false = true;
        auto i = compile(v, depth + 1);
        if (!i) return std::unexpected(i.error());
        n.additional = *i;
      } else if (k == "items") {
        // An array of schemas is matched by position, the first one applying to element 0. Any
        // other value is one schema for all elements.
        if (v.is_array()) {
          n.has_tuple = true;
          for (const json::Value& s : *v.if_array()) {
            auto i = compile(s, depth + 1);
            if (!i) return std::unexpected(i.error());
            n.tuple_items.push_back(*i);
          }
        } else {
          auto i = compile(v, depth + 1);
          if (!i) return std::unexpected(i.error());
          n.items = *i;
        }
      } else if (k == "minimum" || k == "maximum") {
        if (!v.is_number()) return error(k + " must be a number");
        (k == "minimum" ? n.minimum : n.maximum) = v;
      } else if (k == "minLength" || k == "minItems") {
        const auto limit = non_negative_integer(v);
        if (!limit) return error(k + " must be a non-negative integer");
        (k == "minLength" ? n.min_length : n.min_items) = *limit;
      } else if (k == "allOf" || k == "anyOf" || k == "oneOf") {
        auto list = compile_list(v, k, depth);
        if (!list) return std::unexpected(list.error());
        (k == "allOf" ? n.all_of : k == "anyOf" ? n.any_of : n.one_of) = std::move(*list);
      } else {
        return error("unsupported schema keyword \"" + k + "\"");
      }
    }
    return n;
  }

  const json::Value& root_;
  std::vector<Node> nodes_;
  std::map<std::string, int> by_pointer_;
  int depth_ = 0;
};

// Collects failures, or (without a report) stops at the first.
class Checker {
public:
  // The nodes and the report must outlive the checker, which does not own them. A null report
  // selects the yes-or-no mode, in which the limit plays no part.
  Checker(const std::vector<Node>& nodes, Report* report, std::size_t limit)
      : nodes_(nodes), report_(report), limit_(limit) {}

  // Checks one value against one node. Keywords run in a fixed order, which is also the order of
  // failures in a report. Those that do not fit the value's kind are skipped, so a text under
  // {"type": "integer", "minimum": 1} yields just the type failure.
  bool check(int index, const json::Value& v, int depth) {
    if (depth > kMaxCheckDepth) {
      // collecting() must come before room(), here and below, since room() reads the report.
      // Asking room() first also spares building a text that would not be kept.
      if (collecting() && room()) fail("schema references do not end", v);
      return false;
    }
    const Node& n = nodes_[static_cast<std::size_t>(index)];
    if (n.form == Node::Form::always) return true;
    if (n.form == Node::Form::never) {
      if (collecting() && room()) fail("False schema does not allow " + value_excerpt(v), v);
      return false;
    }
    if (n.ref >= 0) return check(n.ref, v, depth + 1);
    bool ok = true;
    // A failed keyword ends a yes-or-no check; a report goes on collecting.
    auto done = [&](bool passed) {
      ok = ok && passed;
      return !ok && !collecting();
    };

    const json::Object* object = v.if_object();
    if (object != nullptr && (n.additional >= 0)) {
      if (done(check_additional(n, *object, depth))) return false;
    }
    for (int s : n.all_of) {
      if (done(check(s, v, depth + 1))) return false;
    }
    if (!n.any_of.empty()) {
      bool any = false;
      for (int s : n.any_of) {
        // Branches are tried without a report, since one failing branch is normal; only the
        // failure of the whole list is reported.
        if (quiet_check(s, v, depth + 1)) {
          any = true;
          break;
        }
      }
      if (!any && collecting() && room()) {
        fail(value_excerpt(v) + " is not valid under any of the schemas listed in the 'anyOf' keyword", v);
      }
      if (done(any)) return false;
    }
    if (n.const_value && !json_equal(v, *n.const_value, 0)) {
      if (collecting() && room()) fail(value_excerpt(*n.const_value) + " was expected", v);
      if (done(false)) return false;
    }
    if (n.enum_values) {
      bool found = false;
      for (const json::Value& e : *n.enum_values) found = found || json_equal(v, e, 0);
      if (!found && collecting() && room()) fail(value_excerpt(v) + " is not one of " + enum_list(*n.enum_values), v);
      if (done(found)) return false;
    }
    if (const json::Array* array = v.if_array()) {
      if (n.items >= 0 || n.has_tuple) {
        // Elements beyond the tuple's schemas are not checked: two schemas and three elements give
        // a count of 2.
        const std::size_t count = n.has_tuple ? std::min(array->size(), n.tuple_items.size()) : array->size();
        for (std::size_t i = 0; i < count; ++i) {
          const int s = n.has_tuple ? n.tuple_items[i] : n.items;
          push(std::to_string(i));
          const bool passed = check(s, (*array)[i], depth + 1);
          pop();
          if (done(passed)) return false;
        }
      }
    }
    if (v.is_number()) {
      if (n.maximum && number_of(v) > number_of(*n.maximum)) {
        if (collecting() && room()) fail(value_excerpt(v) + " is greater than the maximum of " + json::to_text(*n.maximum), v);
        if (done(false)) return false;
      }
    }
    if (const json::Array* array = v.if_array(); array && n.min_items && array->size() < *n.min_items) {
      if (collecting() && room()) {
        fail(value_excerpt(v) + " has less than " + std::to_string(*n.min_items) + (*n.min_items == 1 ? " item" : " items"), v);
      }
      if (done(false)) return false;
    }
    if (const std::string* s = v.if_string(); s && n.min_length && code_points(*s) < *n.min_length) {
      if (collecting() && room()) {
        fail(value_excerpt(v) + " is shorter than " + std::to_string(*n.min_length) +
                 (*n.min_length == 1 ? " character" : " characters"),
             v);
      }
      if (done(false)) return false;
    }
    if (v.is_number() && n.minimum && number_of(v) < number_of(*n.minimum)) {
      if (collecting() && room()) fail(value_excerpt(v) + " is less than the minimum of " + json::to_text(*n.minimum), v);
      if (done(false)) return false;
    }
    if (!n.one_of.empty()) {
      std::size_t matches = 0;
      for (int s : n.one_of) {
        // A second match already decides the failure, so the remaining schemas are not tried.
        if (quiet_check(s, v, depth + 1) && ++matches > 1) break;
      }
      if (matches != 1 && collecting() && room()) {
        fail(value_excerpt(v) + (matches == 0 ? " is not valid under any of the schemas listed in the 'oneOf' keyword"
                                              : " is valid under more than one of the schemas listed in the 'oneOf' keyword"),
             v);
      }
      if (done(matches == 1)) return false;
    }
    if (object != nullptr) {
      // Both lists are in key order: one merge walk finds the members that have a schema.
      auto member = object->begin();
      for (const auto& [key, s] : n.properties) {
        while (member != object->end() && member->key < key) ++member;
        if (member == object->end()) break;
        // The member's key is now equal to key or past it. Past it means that the document lacks
        // this property, which is no failure here; absence is left to the required list below.
        if (member->key != key) continue;
        push(escape_pointer_token(key));
        const bool passed = check(s, member->value, depth + 1);
        pop();
        if (done(passed)) return false;
      }
      for (const std::string& name : n.required) {
        if (object->contains(name)) continue;
        // Reported at the path of the object itself, as the missing member has none.
        if (collecting() && room()) fail(quoted(name) + " is a required property", v);
        if (done(false)) return false;
      }
    }
    if (n.has_type && !has_type(v, n.type_mask)) {
      if (collecting() && room()) {
        std::string text = value_excerpt(v) + (n.type_names.size() == 1 ? " is not of type " : " is not of types ");
        for (std::size_t i = 0; i < n.type_names.size(); ++i) {
          if (i > 0) text += ", ";
          text += quoted(n.type_names[i]);
        }
        fail(std::move(text), v);
      }
      if (done(false)) return false;
    }
    return ok;
  }

private:
  [[nodiscard]] bool collecting() const { return report_ != nullptr; }

  // Runs the check with no report, so inner failures are neither recorded nor counted. The depth
  // is passed on, so reference loops through anyOf or oneOf still end.
  bool quiet_check(int index, const json::Value& v, int depth) {
    Checker quiet(nodes_, nullptr, 0);
    return quiet.check(index, v, depth);
  }

  // Collects the members that properties does not declare, in one merge walk: with a and c
  // declared, an object holding a, b and c leaves b. They either fail together, when
  // additionalProperties is false, or are checked one by one against its schema.
  bool check_additional(const Node& n, const json::Object& object, int depth) {
    bool ok = true;
    std::vector<const json::Member*> extra;
    auto declared = n.properties.begin();
    for (const json::Member& m : object) {
      while (declared != n.properties.end() && declared->first < m.key) ++declared;
      if (declared != n.properties.end() && declared->first == m.key) continue;
      extra.push_back(&m);
    }
    if (extra.empty()) return true;
    if (n.additional_false) {
      if (collecting() && room()) {
        // The keys are the client's: each is echoed escaped and cut, and a long list is counted.
        std::string text = "Additional properties are not allowed (";
        // With 20 extra members, 16 are named and the list ends with "and 4 more".
        const std::size_t named = std::min(extra.size(), kMaxNamedKeys);
        for (std::size_t i = 0; i < named; ++i) {
          if (i > 0) text += ", ";
          text += "'";
          json::append_echo(text, extra[i]->key);
          text += "'";
        }
        if (named < extra.size()) text += " and " + std::to_string(extra.size() - named) + " more";
        text += extra.size() == 1 ? " was unexpected)" : " were unexpected)";
        report(std::move(text));
      }
      return false;
    }
    for (const json::Member* m : extra) {
      push(escape_pointer_token(m->key));
      const bool passed = check(n.additional, m->value, depth + 1);
      pop();
      ok = ok && passed;
      if (!ok && !collecting()) return false;
    }
    return ok;
  }

  // Three values are listed in full, as in "a, b or c" with each value as JSON text; five give the
  // first two and "or 3 other candidates".
  static std::string enum_list(const json::Array& values) {
    std::string out;
    if (values.size() <= 3) {
      for (std::size_t i = 0; i < values.size(); ++i) {
        if (i > 0) out += (i + 1 == values.size()) ? " or " : ", ";
        out += value_excerpt(values[i]);
      }
      return out;
    }
    out = value_excerpt(values[0]) + ", " + value_excerpt(values[1]) + " or " + std::to_string(values.size() - 2) +
          " other candidates";
    return out;
  }

  void fail(std::string message, const json::Value&) { report(std::move(message)); }

  // Room for one more text; past the limit a failure is only counted.
  [[nodiscard]] bool room() {
    if (report_->failures.size() < limit_) return true;
    ++report_->left_out;
    return false;
  }

  // Stores the text with the path as it stands now, so push must come before the check that may
  // fail. A limit of 0 stores nothing and only counts.
  void report(std::string message) {
    if (report_->failures.size() >= limit_) {
      ++report_->left_out;
      return;
    }
    report_->failures.push_back(Failure{std::move(message), path_});
  }

  // Adds one step to the path; the token must already be escaped. The old length goes into marks_,
  // so pop cuts "/a/b" back to "/a", and each push needs its own pop.
  void push(const std::string& token) {
    if (!collecting()) return;
    marks_.push_back(path_.size());
    path_ += '/';
    path_ += token;
  }
  void pop() {
    if (!collecting()) return;
    path_.resize(marks_.back());
    marks_.pop_back();
  }

  const std::vector<Node>& nodes_;
  Report* report_;
  std::size_t limit_;
  std::string path_;
  std::vector<std::size_t> marks_;
};

}  // namespace

std::expected<Validator, CompileError> Validator::compile(const json::Value& schema) {
  auto nodes = Compiler(schema).run();
  if (!nodes) return std::unexpected(nodes.error());
  auto compiled = std::make_shared<Compiled>();
  // Nodes link by index, so moving the list leaves the links intact.
  compiled->nodes = std::move(*nodes);
  return Validator(std::move(compiled));
}

bool Validator::is_valid(const json::Value& document) const {
  return Checker(compiled_->nodes, nullptr, 0).check(0, document, 0);
}

// Unlike is_valid, this goes on after a failure, and failures beyond the limit are only counted in
// left_out. With a limit of 0 an invalid document gives an empty failures list, so left_out must
// be looked at too.
Report Validator::validate(const json::Value& document, std::size_t limit) const {
  Report report;
  Checker(compiled_->nodes, &report, limit).check(0, document, 0);
  return report;
}

}  // namespace kivel::schema
