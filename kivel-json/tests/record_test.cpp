/*
 * Tests reading JSON values into C++ structs through tables of fields, and pins the exact text of
 * the errors. In most tests a literal is parsed into a Value, handed to read_record with one of
 * the tables below, and the result is reduced to "ok" or its error message for comparison. The
 * tables differ in how they treat unknown keys, absent fields, aliases and nesting, so each rule
 * can be checked on its own. Later tests call the single-value conversions and the message
 * builders directly, then build tables at run time instead of as constants.
 */
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "kivel/json/json.hpp"

using namespace kivel::json;

namespace {

// A parse failure is recorded with the offending text but does not stop the test: the caller then
// gets a null Value, so a typo in a literal also shows up as a "null" mismatch further on.
Value text(std::string_view s) {
  auto v = parse(s);
  EXPECT_TRUE(v) << s;
  return v ? std::move(*v) : Value();
}

// Folds success and failure into one string, so a single table column can hold either expectation.
// The value that was read is dropped; tests that need it call read_record again.
template <class T>
std::string outcome(const Result<T>& r) {
  return r ? std::string("ok") : r.error().message();
}

struct CurvePoint {
  double x = 0;
  double y = 0;
  double tension = 0.0;
};
// A defaulted field may be absent but not null: without `tension` the member keeps its
// initialiser, while `"tension":null` is a type error. Two elements are therefore enough in the
// array form.
constexpr Field<CurvePoint> kCurvePointFields[] = {
    field<&CurvePoint::x>("x"),
    field<&CurvePoint::y>("y"),
    field<&CurvePoint::tension>("tension").defaulted(),
};
constexpr Record<CurvePoint> kCurvePoint{"CurvePoint", kCurvePointFields, UnknownFields::skip};

// A tool input that refuses unknown members.
struct AddNodeInput {
  std::string spec_id;
  std::string op;
  std::optional<Value> params;
  // Marked optional in the table, so an absent key and an explicit null are both accepted.
  // `target` below is only defaulted and refuses null.
  std::optional<std::uint32_t> rack_id;
  // This initialiser is the default itself: when the key is absent, the value stays "voice".
  std::string target = "voice";
};
constexpr Field<AddNodeInput> kAddNodeFields[] = {
    field<&AddNodeInput::spec_id>("spec_id"),
    field<&AddNodeInput::op>("op"),
    field<&AddNodeInput::params>("params").optional(),
    field<&AddNodeInput::rack_id>("rack_id").optional(),
    field<&AddNodeInput::target>("target").defaulted(),
};
constexpr Record<AddNodeInput> kAddNode{"AddNodeInput", kAddNodeFields, UnknownFields::refuse};

// Second field optional, third required: the positional too-few number is the
// required field's position.
struct Gap {
  double a = 0;
  std::optional<double> b;
  double c = 0;
};
constexpr Field<Gap> kGapFields[] = {
    field<&Gap::a>("a"),
    field<&Gap::b>("b").optional(),
    field<&Gap::c>("c"),
};
constexpr Record<Gap> kGap{"Gap", kGapFields};

struct Empty {};
// With no fields to list, the unknown-key message takes its own wording, "there are no fields".
// Both `{}` and `[]` are accepted.
constexpr Record<Empty> kEmptyRefusing{"Empty", {}, UnknownFields::refuse};

struct Scale {
  double factor = 0;
  double offset = 0;
};
// The catalogue defaults, 1.0 here and 0.5 below, differ from the member initialisers of 0, so a
// test can tell that the function ran and the member was not merely left alone.
void factor_default(Scale& s) { s.factor = 1.0; }
void offset_default(Scale& s) { s.offset = 0.5; }
// The alias leads to the same field: `gain` fills `factor`, and giving both keys is a duplicate
// reported under the main name.
constexpr Field<Scale> kScaleFields[] = {
    field<&Scale::factor>("factor").with_alias("gain").catalogue(&factor_default),
    field<&Scale::offset>("offset").catalogue(&offset_default),
};
// The last argument selects the variant wording: "struct variant Scale" instead of "struct Scale",
// and "expected 2 elements in sequence" instead of "expected fewer elements in array" when the
// array is too long.
constexpr Record<Scale> kScale{"Scale", kScaleFields, UnknownFields::refuse, true};

struct Pair {
  std::string name;
  double value = 0;
};
constexpr Field<Pair> kPairFields[] = {field<&Pair::name>("name"), field<&Pair::value>("value")};
constexpr Record<Pair> kPair{"Pair", kPairFields, UnknownFields::refuse};

// A field's own reader, with its own error text. The string "7" is accepted as 7; another string
// such as "8" falls through to u32_from_value, which refuses strings, and that error is replaced
// by the fixed message.
Result<std::uint32_t> read_node_id(Value&& v) {
  if (const std::string* s = v.if_string()) {
    if (*s == "7") return 7u;
  }
  auto n = u32_from_value(v);
  if (!n) return fail("`node id` must be a node id (integer)");
  return *n;
}

struct Rack {
  std::uint32_t id = 0;
  std::vector<CurvePoint> points;
  std::map<std::string, std::uint32_t> counts;
  std::optional<Pair> pair;
  std::vector<Pair> pairs;
};
// Readers are composed as template arguments: list_of applies a record reader to each element, so
// `points` and `pairs` reuse the tables above along with their rules for unknown keys. `counts`
// names no reader and is left to the one chosen for its type. Only `id` is required.
constexpr Field<Rack> kRackFields[] = {
    field<&Rack::id, read_node_id>("id"),
    field<&Rack::points, list_of<record_reader<kCurvePoint>>>("points").defaulted(),
    field<&Rack::counts>("counts").defaulted(),
    field<&Rack::pair, record_reader<kPair>>("pair").optional(),
    field<&Rack::pairs, list_of<record_reader<kPair>>>("pairs").defaulted(),
};
constexpr Record<Rack> kRack{"Rack", kRackFields};

}  // namespace

TEST(Record, ObjectAndArrayForms) {
  struct Case {
    const char* json;
    const char* outcome;
  };
  // The declared elements are read before a surplus is reported: `["a",2,3,4]` fails on the
  // string, while `[1,2,3,4]` fails on its length. An array that is too short names the full count
  // of 3, although two elements would do.
  const Case cases[] = {
      {R"({"y":2,"x":1,"zzz":true})", "ok"},
      {R"({"x":1})", "missing field `y`"},
      {R"({"x":1,"y":2,"tension":null})", "invalid type: null, expected f64"},
      {R"({"x":"a","y":"b"})", "invalid type: string \"a\", expected f64"},
      {"[1,2]", "ok"},
      {"[1,2,0.5]", "ok"},
      {"[1]", "invalid length 1, expected struct CurvePoint with 3 elements"},
      {"[]", "invalid length 0, expected struct CurvePoint with 3 elements"},
      {"[1,2,3,4]", "invalid length 4, expected fewer elements in array"},
      {R"(["a",2,3,4])", "invalid type: string \"a\", expected f64"},
      {"true", "invalid type: boolean `true`, expected struct CurvePoint"},
      {"null", "invalid type: null, expected struct CurvePoint"},
      {"\"x\"", "invalid type: string \"x\", expected struct CurvePoint"},
      {"2.0", "invalid type: floating point `2.0`, expected struct CurvePoint"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(read_record(kCurvePoint, text(c.json))), c.outcome) << c.json;
  auto p = read_record(kCurvePoint, text("[1,2]"));
  // The assertion ends the test on failure, so the dereferences below run only on a result that
  // holds a value.
  ASSERT_TRUE(p);
  EXPECT_EQ(p->tension, 0.0);
  EXPECT_EQ(p->y, 2.0);
}

TEST(Record, RefusingRecordAndMemberOrder) {
  struct Case {
    const char* json;
    const char* outcome;
  };
  // A number of the right kind but out of range, such as -1 for a u32, is an "invalid value"; a
  // wrong kind is an "invalid type". The expected names are listed in table order, not sorted.
  const Case cases[] = {
      // `op` sorts before `spec_id`, so its value fails first.
      {R"({"spec_id":5,"op":7})", "invalid type: integer `7`, expected a string"},
      {R"({"spec_id":"s"})", "missing field `op`"},
      {R"({"spec_id":"s","op":"dc","zzz":1})",
       "unknown field `zzz`, expected one of `spec_id`, `op`, `params`, `rack_id`, `target`"},
      // An unknown key is reported before any missing field.
      {R"({"aaa":1})", "unknown field `aaa`, expected one of `spec_id`, `op`, `params`, `rack_id`, `target`"},
      {R"({"Spec_id":"s","op":"dc"})", "unknown field `Spec_id`, expected one of `spec_id`, `op`, `params`, `rack_id`, `target`"},
      {R"({"spec_id":"s","op":"dc","rack_id":null,"params":null})", "ok"},
      {R"({"spec_id":"s","op":"dc","rack_id":-1})", "invalid value: integer `-1`, expected u32"},
      {R"({"spec_id":"s","op":"dc","target":null})", "invalid type: null, expected a string"},
      {R"(["s","dc",null,3,"master"])", "ok"},
      {R"(["s","dc",null,3,"master",6])", "invalid length 6, expected fewer elements in array"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(read_record(kAddNode, text(c.json))), c.outcome) << c.json;
  auto r = read_record(kAddNode, text(R"({"spec_id":"s","op":"dc","params":{"a":1}})"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->target, "voice");
  EXPECT_FALSE(r->rack_id);
  // `params` keeps whatever JSON it was given, so writing it out again must return the same text.
  ASSERT_TRUE(r->params);
  EXPECT_EQ(to_text(*r->params), R"({"a":1})");
}

TEST(Record, FieldNameMatching) {
  // Reduces three outcomes to text: the error message, the field's index, or "skip" when the table
  // ignores unknown names. In `**m` the first star opens the Result and the second the optional
  // index.
  const auto match = [](const auto& rec, std::string_view name) -> std::string {
    auto m = match_field_name(rec, name);
    if (!m) return m.error().message();
    return *m ? std::to_string(**m) : std::string("skip");
  };
  EXPECT_EQ(match(kCurvePoint, "tension"), "2");
  // An alias yields the index of its field, 0 for `factor`, not a position of its own.
  EXPECT_EQ(match(kScale, "gain"), "0");
  // exact bytes only: no case folding, trimming or numeric index
  for (std::string_view name : {"X", "x ", "0", "", "tens"}) EXPECT_EQ(match(kCurvePoint, name), "skip") << name;
  EXPECT_EQ(match(kAddNode, "Spec_id"), "unknown field `Spec_id`, expected one of `spec_id`, `op`, `params`, `rack_id`, `target`");
  EXPECT_EQ(match(kPair, ""), "unknown field ``, expected `name` or `value`");
  EXPECT_EQ(match(kEmptyRefusing, "spec_id"), "unknown field `spec_id`, there are no fields");
}

TEST(Record, PositionalGapsAndNoFields) {
  // `[1]` fills only `a`. The optional `b` at index 1 may be absent, but `c` at index 2 may not,
  // so the message says 2 and not the one element present.
  EXPECT_EQ(outcome(read_record(kGap, text("[1]"))), "invalid length 2, expected struct Gap with 3 elements");
  EXPECT_EQ(outcome(read_record(kGap, text("[1,null,3]"))), "ok");
  EXPECT_EQ(outcome(read_record(kEmptyRefusing, text(R"({"a":1})"))), "unknown field `a`, there are no fields");
  EXPECT_EQ(outcome(read_record(kEmptyRefusing, text("{}"))), "ok");
  EXPECT_EQ(outcome(read_record(kEmptyRefusing, text("[]"))), "ok");
  EXPECT_EQ(outcome(read_record(kPair, text(R"({"x":1})"))), "unknown field `x`, expected `name` or `value`");
}

TEST(Record, AliasesCatalogueDefaultsAndVariantTexts) {
  struct Case {
    const char* json;
    const char* outcome;
  };
  // Aliases count as accepted names, so `gain` appears in the list right after `factor`.
  const Case cases[] = {
      {R"({"factor":2,"gain":3})", "duplicate field `factor`"},
      {R"({"gain_db":1})", "unknown field `gain_db`, expected one of `factor`, `gain`, `offset`"},
      {"[1,2,3]", "invalid length 3, expected 2 elements in sequence"},
      {"5", "invalid type: integer `5`, expected struct variant Scale"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(read_record(kScale, text(c.json))), c.outcome) << c.json;
  // Only the absent field gets its catalogue default: `factor` keeps the 3 given through the
  // alias, and `offset` becomes 0.5.
  auto g = read_record(kScale, text(R"({"gain":3})"));
  ASSERT_TRUE(g);
  EXPECT_EQ(g->factor, 3.0);
  EXPECT_EQ(g->offset, 0.5);
  auto d = read_record(kScale, text("{}"));
  ASSERT_TRUE(d);
  EXPECT_EQ(d->factor, 1.0);
  EXPECT_EQ(d->offset, 0.5);
  // A plain record read from a buffered rest uses the sequence text.
  EXPECT_EQ(outcome(read_record(kCurvePoint, text("[1,2,3,4]"), Origin::buffered)),
            "invalid length 4, expected 3 elements in sequence");
}

TEST(Record, NestedRecordsListsAndMaps) {
  struct Case {
    const char* json;
    const char* outcome;
  };
  // Objects and arrays may be mixed at every level shown here. An error from a nested record comes
  // up unchanged, without a path: a `pair` lacking its value reads just "missing field `value`".
  const Case cases[] = {
      {R"({"id":"7","points":[[0,1],{"x":1,"y":2}],"counts":{"b":2,"a":1},"pair":["p",1]})", "ok"},
      {R"([3,[{"x":1,"y":2}],{},{"name":"p","value":1}])", "ok"},
      {R"({"id":"8"})", "`node id` must be a node id (integer)"},
      {R"({"id":1,"points":null})", "invalid type: null, expected a sequence"},
      {R"({"id":1,"points":[[0,1],[0],[1]]})", "invalid length 1, expected struct CurvePoint with 3 elements"},
      {R"({"id":1,"counts":[]})", "invalid type: sequence, expected a map"},
      {R"({"id":1,"counts":{"a":1,"b":2.5}})", "invalid type: floating point `2.5`, expected u32"},
      {R"({"id":1,"pair":{"name":"p"}})", "missing field `value`"},
      {R"({"id":1,"pairs":[{"name":"p","value":1},{"name":"q","value":1,"extra":0}]})",
       "unknown field `extra`, expected `name` or `value`"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(read_record(kRack, text(c.json))), c.outcome) << c.json;
  auto r = read_record(kRack, text(R"({"id":"7","points":[[0,1],{"x":1,"y":2}],"counts":{"b":2,"a":1}})"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->id, 7u);
  ASSERT_EQ(r->points.size(), 2u);
  EXPECT_EQ(r->points[1].y, 2.0);
  EXPECT_EQ(r->counts.at("b"), 2u);
  EXPECT_FALSE(r->pair);
}

// The error here is a plain string that starts with the tool's name. The arguments are const and
// are written out again afterwards to show that reading left them as they were.
TEST(Record, ToolHandoff) {
  const Value args = text(R"({"spec_id":"s"})");
  auto r = parse_tool_input(kAddNode, args, "graph_add_node");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "graph_add_node: invalid input \u2014 missing field `op`");
  EXPECT_EQ(to_text(args), R"({"spec_id":"s"})");
  auto n = parse_tool_input(kAddNode, Value(), "graph_connect");
  EXPECT_EQ(n.error(), "graph_connect: invalid input \u2014 invalid type: null, expected struct AddNodeInput");
}

TEST(Conversions, NumbersBooleansAndText) {
  struct Case {
    const char* json;
    // A plain function pointer, so one table can run different conversions. The lambdas below
    // capture nothing and therefore convert to it.
    std::string (*read)(Value&&);
    const char* outcome;
  };
  auto u8 = [](Value&& v) { return outcome(u8_from_value(v)); };
  auto u32 = [](Value&& v) { return outcome(u32_from_value(v)); };
  auto usize = [](Value&& v) { return outcome(usize_from_value(v)); };
  auto i32 = [](Value&& v) { return outcome(i32_from_value(v)); };
  auto f32 = [](Value&& v) { return outcome(f32_from_value(v)); };
  auto f64 = [](Value&& v) { return outcome(f64_from_value(v)); };
  auto boolean = [](Value&& v) { return outcome(bool_from_value(v)); };
  auto str = [](Value&& v) { return outcome(string_from_value(std::move(v))); };
  auto ostr = [](Value&& v) { return outcome(option_string_from_value(std::move(v))); };
  auto of64 = [](Value&& v) { return outcome(option_f64_from_value(v)); };
  // The rows sit on the edges of each range: 255 and 256 for u8, 2147483647 + 1 for i32, and 1e39
  // above the largest float while 3.4e38 is just below it. Integer targets refuse any
  // floating-point value, even a whole one like 60.0, and `-0` counts as one because it parses to
  // negative zero.
  const Case cases[] = {
      {"255", u8, "ok"},
      {"256", u8, "invalid value: integer `256`, expected u8"},
      {"-1", u8, "invalid value: integer `-1`, expected u8"},
      {"60.0", u8, "invalid type: floating point `60.0`, expected u8"},
      {"4294967295", u32, "ok"},
      {"4294967296", u32, "invalid value: integer `4294967296`, expected u32"},
      {"7.0", u32, "invalid type: floating point `7.0`, expected u32"},
      {"-0", u32, "invalid type: floating point `-0.0`, expected u32"},
      {"\"7\"", u32, "invalid type: string \"7\", expected u32"},
      {"null", u32, "invalid type: null, expected u32"},
      {"18446744073709551615", usize, "ok"},
      {"-5", usize, "invalid value: integer `-5`, expected usize"},
      {"-2147483648", i32, "ok"},
      {"2147483648", i32, "invalid value: integer `2147483648`, expected i32"},
      {"-2147483649", i32, "invalid value: integer `-2147483649`, expected i32"},
      {"1e39", f32, "invalid value: floating point `1e+39`, expected f32"},
      {"3.4e38", f32, "ok"},
      {"[]", f32, "invalid type: sequence, expected f32"},
      {"true", f64, "invalid type: boolean `true`, expected f64"},
      {"{}", f64, "invalid type: map, expected f64"},
      {"1e16", f64, "ok"},
      {"\"true\"", boolean, "invalid type: string \"true\", expected a boolean"},
      {"0", boolean, "invalid type: integer `0`, expected a boolean"},
      {"null", str, "invalid type: null, expected a string"},
      {"null", ostr, "ok"},
      {"5", ostr, "invalid type: integer `5`, expected a string"},
      {"true", of64, "invalid type: boolean `true`, expected f64"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.read(text(c.json)), c.outcome) << c.json;
  // An integer widens to a double, and a double is rounded to the nearest float, so 0.1 must equal
  // 0.1f and not the double 0.1.
  EXPECT_EQ(*f64_from_value(Value(3)), 3.0);
  EXPECT_EQ(*f32_from_value(Value(0.1)), 0.1f);
  EXPECT_EQ(*i32_from_value(Value(-7)), -7);
}

TEST(Errors, WordingOfValuesAndNameLists) {
  EXPECT_EQ(describe(Value(1e16)), "floating point `1e+16`");
  EXPECT_EQ(describe(Value(-2.5e20)), "floating point `-2.5e+20`");
  EXPECT_EQ(describe(Value(0.00001)), "floating point `0.00001`");
  EXPECT_EQ(describe(Value(false)), "boolean `false`");
  EXPECT_EQ(describe(Value(std::int64_t{-3})), "integer `-3`");
  EXPECT_EQ(describe(Value(std::string("a\"b\\c\td\re\nf\0g\x1b\x7fh\xc3\xa9", 18))),
            "string \"a\\\"b\\\\c\\td\\re\\nf\\0g\\u{1b}\\u{7f}h\xc3\xa9\"");
  EXPECT_EQ(describe(make_array({})), "sequence");
  EXPECT_EQ(describe(make_object({})), "map");
  const std::string_view one[] = {"a"};
  const std::string_view two[] = {"a", "b"};
  const std::string_view three[] = {"a", "b", "c"};
  EXPECT_EQ(name_list(one), "`a`");
  EXPECT_EQ(name_list(two), "`a` or `b`");
  EXPECT_EQ(name_list(three), "one of `a`, `b`, `c`");
  EXPECT_EQ(unknown_variant("x", {}).message(), "unknown variant `x`, there are no variants");
  EXPECT_EQ(untagged_mismatch("Sweep").message(), "data did not match any variant of untagged enum Sweep");
  // A count of one takes the singular "element".
  EXPECT_EQ(invalid_length(1, elements_in_sequence(1)).message(), "invalid length 1, expected 1 element in sequence");
  EXPECT_EQ(with_elements("struct variant OscSource::Analog", 1), "struct variant OscSource::Analog with 1 element");
}

namespace {

// The values sit in an array instead of named members, so a field finds its place through `slot`
// and one reader and one default function serve all three.
struct LeafArgs {
  double values[3] = {0, 0, 0};
};
Status read_leaf(LeafArgs& out, Value&& v, const Field<LeafArgs>& f) {
  auto d = f64_from_value(v);
  if (!d) return std::unexpected(d.error());
  out.values[f.slot] = *d;
  return {};
}
// The default depends on the slot, 100 + 1 = 101 for `q`, so the value shows which field the
// function was called for.
void leaf_default(LeafArgs& out, const Field<LeafArgs>& f) { out.values[f.slot] = 100.0 + static_cast<double>(f.slot); }

}  // namespace

TEST(Record, TableBuiltAtRunTime) {
  std::vector<Field<LeafArgs>> fields;
  const char* names[] = {"cutoff_hz", "q", "mix"};
  // Slot 0 gets no default function, which makes `cutoff_hz` required; `q` and `mix` may be
  // absent.
  for (std::size_t i = 0; i < 3; ++i) fields.push_back(slot_field<LeafArgs>(names[i], i, &read_leaf, i == 0 ? nullptr : &leaf_default));
  const Record<LeafArgs> rec{"DspExpr::LowpassHz", fields, UnknownFields::refuse, true};
  auto r = read_record(rec, text(R"({"cutoff_hz":440,"mix":0.5})"));
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->values[0], 440.0);
  EXPECT_EQ(r->values[1], 101.0);
  EXPECT_EQ(r->values[2], 0.5);
  EXPECT_EQ(outcome(read_record(rec, text(R"({"q":1})"))), "missing field `cutoff_hz`");
  EXPECT_EQ(outcome(read_record(rec, text("[]"))),
            "invalid length 0, expected struct variant DspExpr::LowpassHz with 3 elements");
  EXPECT_EQ(outcome(read_record(rec, text(R"({"width":1})"))),
            "unknown field `width`, expected one of `cutoff_hz`, `q`, `mix`");
}

// Index 66 lies past what one 64-bit word of flags could hold, so a reader that tracked presence
// in a single word would fail here.
TEST(Record, ManyFields) {
  struct Wide {
    double values[70] = {};
  };
  static std::vector<std::string> names;
  // The vector is static and outlives one run, so it is emptied before being filled again. It is
  // complete before its strings go to slot_field; growing it later could move them.
  names.clear();
  for (int i = 0; i < 70; ++i) {
    std::string name = std::to_string(i);
    name.insert(name.begin(), 'f');
    names.push_back(std::move(name));
  }
  auto read = [](Wide& out, Value&& v, const Field<Wide>& f) -> Status {
    auto d = f64_from_value(v);
    if (!d) return std::unexpected(d.error());
    out.values[f.slot] = *d;
    return {};
  };
  std::vector<Field<Wide>> fields;
  // The plus sign turns the lambda into a plain function pointer. No default is passed, so all 70
  // fields are required.
  for (std::size_t i = 0; i < 70; ++i) fields.push_back(slot_field<Wide>(names[i], i, +read));
  const Record<Wide> rec{"Wide", fields};
  // Keys sort as text, with "f10" before "f2", so the object's order differs from the table's.
  // Each value equals its index, which exposes a value stored in the wrong slot.
  Object obj;
  for (std::size_t i = 0; i < 70; ++i) {
    if (i != 66) obj.insert(names[i], Value(i));
  }
  EXPECT_EQ(outcome(read_record(rec, Value(obj))), "missing field `f66`");
  // The object was passed above as an lvalue and is still whole, so adding the one absent key is
  // enough to make the same read succeed.
  obj.insert("f66", Value(-1));
  auto r = read_record(rec, Value(obj));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->values[66], -1.0);
  EXPECT_EQ(r->values[69], 69.0);
}
