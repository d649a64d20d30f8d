/*
 * Writes JSON, either as text or as a Value tree. The append functions produce single tokens, and
 * write_walk combines them to print a whole tree, compact or indented. TextWriter and ValueWriter
 * take the same kind of begin, key, value and end calls: the first appends text at once and tracks
 * where commas belong, the second collects open containers on a stack and attaches each one to its
 * parent when it ends. In both, a key must come directly before its value, and begin and end calls
 * must pair up.
 */
#include "kivel/json/write.hpp"

#include <charconv>
#include <cmath>
#include <cstring>

namespace kivel::json {

namespace {

// Shortest round-trip digits from to_chars' scientific form, laid out in the
// plain or exponent form.
template <class F>
void append_float(std::string& out, F x) {
  // JSON has no spelling for infinities or NaN, so they become null.
  if (!std::isfinite(x)) {
    out += "null";
    return;
  }
  char buf[64];
  // The overload follows F, so a float gets the digits that identify it as a float: 0.1f gives 0.1
  // and not the longer digits of its double value.
  auto r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific);
  const char* p = buf;
  const char* end = r.ptr;
  bool negative = false;
  if (p < end && *p == '-') {
    negative = true;
    ++p;
  }
  char digits[32];
  std::size_t nd = 0;
  while (p < end && *p != 'e') {
    // Gathers the significand without its point: 1234.5 arrives as 1.2345e+03 and leaves the
    // digits 12345 with exponent 3.
    if (*p != '.' && nd < sizeof digits) digits[nd++] = *p;
    ++p;
  }
  int exp = 0;
  if (p < end) {
    ++p;  // 'e'
    bool eneg = false;
    if (p < end && (*p == '+' || *p == '-')) {
      eneg = *p == '-';
      ++p;
    }
    // from_chars does not accept a leading plus, which is why the sign was taken off beforehand.
    std::from_chars(p, end, exp);
    if (eneg) exp = -exp;
  }
  if (nd == 0) digits[nd++] = '0';
  if (negative) out.push_back('-');
  // Plain form covers exponents -5 to 15, so 1e15 is written as 1000000000000000.0 and 1e16 as
  // 1e+16.
  if (exp >= -5 && exp <= 15) {
    if (exp >= 0) {
      const auto int_digits = static_cast<std::size_t>(exp) + 1;
      // All digits belong before the point. For 100.0 there is one digit and three places, so two
      // zeros are added, and the .0 keeps the number recognisable as a float.
      if (nd <= int_digits) {
        out.append(digits, nd);
        out.append(int_digits - nd, '0');
        out += ".0";
      } else {
        out.append(digits, int_digits);
        out.push_back('.');
        out.append(digits + int_digits, nd - int_digits);
      }
    } else {
      out += "0.";
      // 0.00012 has exponent -4 and digits 12, so three zeros go between the point and the digits.
      out.append(static_cast<std::size_t>(-exp - 1), '0');
      out.append(digits, nd);
    }
    return;
  }
  out.push_back(digits[0]);
  if (nd > 1) {
    out.push_back('.');
    out.append(digits + 1, nd - 1);
  }
  out.push_back('e');
  out.push_back(exp < 0 ? '-' : '+');
  // The exponent is written without padding, so 1e-6 keeps a single exponent digit.
  append_u64(out, static_cast<std::uint64_t>(exp < 0 ? -exp : exp));
}

constexpr char kHex[] = "0123456789abcdef";

// 0: copy, else the escape letter, or 'u' for \u00xx.
constexpr auto kEscape = [] {
  struct Table {
    char c[256];
  } t{};
  // This loop must run before the named escapes, which overwrite some of its entries. Bytes from
  // 0x80 up stay 0, so UTF-8 text is copied as it is.
  for (int i = 0; i < 0x20; ++i) t.c[i] = 'u';
  t.c['\b'] = 'b';
  t.c['\f'] = 'f';
  t.c['\n'] = 'n';
  t.c['\r'] = 'r';
  t.c['\t'] = 't';
  t.c['"'] = '"';
  t.c['\\'] = '\\';
  return t;
}();

}  // namespace

void append_f64(std::string& out, double d) { append_float(out, d); }
void append_f32(std::string& out, float f) { append_float(out, f); }

void append_u64(std::string& out, std::uint64_t u) {
  // The longest 64-bit number takes 20 characters, sign included, so the conversion cannot run out
  // of room.
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, u);
  out.append(buf, r.ptr);
}

void append_i64(std::string& out, std::int64_t i) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, i);
  out.append(buf, r.ptr);
}

void append_string(std::string& out, std::string_view s) {
  out.push_back('"');
  const char* p = s.data();
  const char* end = p + s.size();
  const char* run = p;
  while (p < end) {
    // The cast keeps bytes above 0x7F from becoming negative indexes where char is signed.
    const char e = kEscape.c[static_cast<unsigned char>(*p)];
    if (e == 0) {
      ++p;
      continue;
    }
    // Copies the pending stretch of plain bytes in one go before the escape, so that clean text
    // costs few appends.
    out.append(run, p);
    out.push_back('\\');
    if (e == 'u') {
      const auto c = static_cast<unsigned char>(*p);
      out += "u00";
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xf]);
    } else {
      out.push_back(e);
    }
    ++p;
    run = p;
  }
  // Without this the text after the last escape, or the whole of a string that has none, would be
  // lost.
  out.append(run, end);
  out.push_back('"');
}

std::string format_f64(double d) {
  std::string s;
  append_f64(s, d);
  return s;
}

std::string format_f32(float f) {
  std::string s;
  append_f32(s, f);
  return s;
}

namespace {

void write_scalar(const Value& v, std::string& out) {
  switch (v.kind()) {
    case Kind::null: out += "null"; break;
    case Kind::boolean: out += *v.if_bool() ? "true" : "false"; break;
    case Kind::uint: append_u64(out, *v.if_uint()); break;
    case Kind::int_: append_i64(out, *v.if_int()); break;
    case Kind::float_: append_f64(out, *v.if_float()); break;
    case Kind::string: append_string(out, *v.if_string()); break;
    // write_walk handles containers itself, so they add nothing here.
    case Kind::array:
    case Kind::object: break;
  }
}

// A container being written and the index of its next child. The pointer refers into the caller's
// tree, which must not change during the walk.
struct Frame {
  const Value* container;
  std::size_t next;
};

// One walk for both forms: `indent` 0 is the compact text, otherwise every element and member
// stands on its own line, `indent` blanks deeper per level.
void write_walk(const Value& root, std::string& out, std::size_t indent) {
  // Values built by code may nest deeper than any parsed one, so the walk keeps
  // its own stack rather than the thread's.
  std::vector<Frame> stack;
  const auto line_break = [&](std::size_t depth) {
    if (indent == 0) return;
    out.push_back('\n');
    out.append(depth * indent, ' ');
  };
  const Value* v = &root;
  for (;;) {
    // A set v is a value to write now. A null v means that the container on top of the stack
    // resumes with its next child or closes.
    if (v != nullptr) {
      if (const Array* a = v->if_array()) {
        out.push_back('[');
        // An empty container closes at once and gets no frame, so it stays [] or {} on one line
        // even when indenting.
        if (a->empty()) {
          out.push_back(']');
        } else {
          stack.push_back({v, 0});
        }
      } else if (const Object* o = v->if_object()) {
        out.push_back('{');
        if (o->empty()) {
          out.push_back('}');
        } else {
          stack.push_back({v, 0});
        }
      } else {
        write_scalar(*v, out);
      }
      v = nullptr;
    }
    if (stack.empty()) return;
    Frame& f = stack.back();
    // Taken before the pop below, so that a closing bracket lines up with the line its container
    // began on, one level shallower than the children.
    const std::size_t depth = stack.size();
    if (const Array* a = f.container->if_array()) {
      if (f.next == a->size()) {
        stack.pop_back();
        line_break(depth - 1);
        out.push_back(']');
        continue;
      }
      if (f.next > 0) out.push_back(',');
      line_break(depth);
      // The index moves on before the child is visited, so the frame is ready to continue when a
      // nested container has closed.
      v = &(*a)[f.next++];
    } else {
      const auto& m = f.container->if_object()->members();
      if (f.next == m.size()) {
        stack.pop_back();
        line_break(depth - 1);
        out.push_back('}');
        continue;
      }
      if (f.next > 0) out.push_back(',');
      line_break(depth);
      const Member& mem = m[f.next++];
      append_string(out, mem.key);
      out.push_back(':');
      if (indent != 0) out.push_back(' ');
      v = &mem.value;
    }
  }
}

}  // namespace

void write(const Value& root, std::string& out) { write_walk(root, out, 0); }

void write_pretty(const Value& root, std::string& out) { write_walk(root, out, 2); }

std::string to_pretty_text(const Value& v) {
  std::string s;
  write_pretty(v, s);
  return s;
}

std::string to_text(const Value& v) {
  std::string s;
  write(v, s);
  return s;
}

// Writes the comma that separates siblings. A value after a key needs none, because key already
// ran this check. Otherwise the innermost flag tells whether something came before: for two array
// elements 1 and 2, the first only sets the flag and the second adds the comma. At top level
// nothing is written.
void TextWriter::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (!nonempty_.empty()) {
    if (nonempty_.back()) out_.push_back(',');
    nonempty_.back() = true;
  }
}

void TextWriter::begin_object() {
  // Must run before the new flag is pushed, since the comma belongs to the surrounding container.
  before_value();
  out_.push_back('{');
  nonempty_.push_back(false);
}

void TextWriter::end_object() {
  out_.push_back('}');
  if (!nonempty_.empty()) nonempty_.pop_back();
}

void TextWriter::begin_array() {
  before_value();
  out_.push_back('[');
  nonempty_.push_back(false);
}

void TextWriter::end_array() {
  out_.push_back(']');
  if (!nonempty_.empty()) nonempty_.pop_back();
}

// Members appear in call order, with no sorting and no removal of repeated keys, unlike in
// ValueWriter.
void TextWriter::key(std::string_view k) {
  before_value();
  append_string(out_, k);
  out_.push_back(':');
  // Set only after before_value, which would otherwise consume it and leave out the comma before
  // this key.
  after_key_ = true;
}

void TextWriter::null() {
  before_value();
  out_ += "null";
}
void TextWriter::boolean(bool b) {
  before_value();
  out_ += b ? "true" : "false";
}
void TextWriter::u64(std::uint64_t u) {
  before_value();
  append_u64(out_, u);
}
void TextWriter::i64(std::int64_t i) {
  before_value();
  append_i64(out_, i);
}
void TextWriter::f64(double d) {
  before_value();
  append_f64(out_, d);
}
void TextWriter::f32(float f) {
  before_value();
  append_f32(out_, f);
}
void TextWriter::string(std::string_view s) {
  before_value();
  append_string(out_, s);
}
void TextWriter::value(const Value& v) {
  before_value();
  // The tree is written in compact form as one value, so a single separator check covers all of
  // it.
  write(v, out_);
}

void TextWriter::f32_list(std::span<const float> list) {
  begin_array();
  for (const float f : list) {
    // begin_array has already dealt with a pending key, so the elements need only the new array's
    // own flag.
    if (nonempty_.back()) out_.push_back(',');
    nonempty_.back() = true;
    append_f32(out_, f);
  }
  end_array();
}

void TextWriter::u32_pair(std::uint32_t a, std::uint32_t b) {
  // The pair counts as one value. Its brackets and comma are written directly, so it needs no flag
  // of its own.
  before_value();
  out_.push_back('[');
  append_u64(out_, a);
  out_.push_back(',');
  append_u64(out_, b);
  out_.push_back(']');
}

// Resumes an object whose opening brace is already in the text. has_members decides whether the
// next key is preceded by a comma, and end_object later writes the closing brace.
TextWriter TextWriter::continuing_object(std::string& out, bool has_members) {
  TextWriter w(out);
  w.nonempty_.push_back(has_members);
  return w;
}

// Containers start with room for a record's members, so that the common
// small object is never regrown.
void ValueWriter::begin_object() {
  Open& o = open_.emplace_back();
  o.object = true;
  o.members.reserve(8);
  // The key under which this container will be stored waits in its frame, because the keys of its
  // own members pass through key_ in the meantime.
  o.key = std::move(key_);
  key_.clear();
}

void ValueWriter::begin_array() {
  Open& o = open_.emplace_back();
  o.elements.reserve(8);
  o.key = std::move(key_);
  key_.clear();
}

void ValueWriter::end_object() {
  // An end call that does not match the innermost container is ignored.
  if (open_.empty() || !open_.back().object) return;
  // Members are sorted here, and of equal keys the last one written is kept.
  Value done(Object::from_unsorted(std::move(open_.back().members)));
  // The key is restored before the pop destroys the frame, and the pop comes before put, so that
  // put sees the parent as the innermost container.
  key_ = std::move(open_.back().key);
  open_.pop_back();
  put(std::move(done));
}

void ValueWriter::end_array() {
  if (open_.empty() || open_.back().object) return;
  Value done(std::move(open_.back().elements));
  key_ = std::move(open_.back().key);
  open_.pop_back();
  put(std::move(done));
}

void ValueWriter::key(std::string_view k) { key_.assign(k); }

void ValueWriter::f32_list(std::span<const float> list) {
  Array a;
  a.reserve(list.size());
  // Non-finite floats become default Values, in place of the null that the text form writes.
  for (const float f : list) a.push_back(std::isfinite(f) ? Value(static_cast<double>(f)) : Value());
  put(Value(std::move(a)));
}

void ValueWriter::u32_pair(std::uint32_t a, std::uint32_t b) { put(make_array({Value(a), Value(b)})); }

// Attaches a finished value to the innermost open container, using up the pending key if that is
// an object. With nothing open it becomes the root and replaces any earlier one.
void ValueWriter::put(Value v) {
  if (open_.empty()) {
    root_ = std::move(v);
    return;
  }
  Open& top = open_.back();
  if (top.object) {
    top.members.emplace_back(std::move(key_), std::move(v));
    key_.clear();
  } else {
    top.elements.push_back(std::move(v));
  }
}

// Hands over the root and resets it. Containers still open are not part of the result, since they
// are attached only when they end.
Value ValueWriter::take() {
  Value out = std::move(root_);
  root_ = Value();
  return out;
}

// Wraps the payload in an object with the variant name as its single key, so name "a" with payload
// 1 is written as {"a":1}.
Value newtype_variant(std::string_view name, Value payload) {
  Object o;
  o.insert(std::string(name), std::move(payload));
  return Value(std::move(o));
}

Value struct_variant(std::string_view name, Object fields) { return newtype_variant(name, Value(std::move(fields))); }

// An empty option still puts a member, holding a default Value, and the same goes for the
// functions below.
void put_member_option_u32(Object& o, std::string_view key, const std::optional<std::uint32_t>& v) {
  put_member(o, key, v ? Value(*v) : Value());
}
void put_member_option_u64(Object& o, std::string_view key, const std::optional<std::uint64_t>& v) {
  put_member(o, key, v ? Value(*v) : Value());
}
void put_member_option_i32(Object& o, std::string_view key, const std::optional<std::int32_t>& v) {
  put_member(o, key, v ? Value(*v) : Value());
}
void put_member_option_f64(Object& o, std::string_view key, const std::optional<double>& v) {
  put_member(o, key, v ? Value(*v) : Value());
}
void put_member_option_string(Object& o, std::string_view key, const std::optional<std::string>& v) {
  put_member(o, key, v ? Value(*v) : Value());
}

}  // namespace kivel::json
