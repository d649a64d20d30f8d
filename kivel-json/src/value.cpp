#include "kivel/json/value.hpp"

#include <algorithm>
#include <cmath>

namespace kivel::json {

namespace {
bool key_less(const Member& a, const Member& b) { return a.key < b.key; }
}  // namespace

Object::Object(std::initializer_list<Member> members) {
  *this = from_unsorted(Members(members));
}

Object Object::from_unsorted(Members&& members) {
  Object o;
  o.members_ = std::move(members);
  auto& m = o.members_;
  // Text written by this system is already in key order; checking first keeps
  // reading our own documents free of a sort.
  bool sorted = true;
  for (std::size_t i = 1; i < m.size(); ++i) {
    if (!(m[i - 1].key < m[i].key)) {
      sorted = false;
      break;
    }
  }
  if (sorted) return o;
  // Records written member by member are a handful of keys in declaration
  // order: an insertion sort puts them in place without the buffer that
  // stable_sort allocates. Both keep equal keys in their given order.
  if (m.size() <= 16) {
    for (std::size_t i = 1; i < m.size(); ++i) {
      for (std::size_t j = i; j > 0 && key_less(m[j], m[j - 1]); --j) std::swap(m[j], m[j - 1]);
    }
  } else {
    std::stable_sort(m.begin(), m.end(), key_less);
  }
  // Among equal keys the later one wins: keep the last of each run.
  std::size_t out = 0;
  for (std::size_t i = 0; i < m.size(); ++i) {
    if (i + 1 < m.size() && m[i].key == m[i + 1].key) continue;
    if (out != i) m[out] = std::move(m[i]);
    ++out;
  }
  m.erase(m.begin() + static_cast<std::ptrdiff_t>(out), m.end());
  return o;
}

std::size_t Object::size() const noexcept { return members_.size(); }
bool Object::empty() const noexcept { return members_.empty(); }
Object::const_iterator Object::begin() const noexcept { return members_.begin(); }
Object::const_iterator Object::end() const noexcept { return members_.end(); }
Object::iterator Object::begin() noexcept { return members_.begin(); }
Object::iterator Object::end() noexcept { return members_.end(); }

const Value* Object::find(std::string_view key) const noexcept {
  auto it = std::lower_bound(members_.begin(), members_.end(), key,
                             [](const Member& m, std::string_view k) { return std::string_view(m.key) < k; });
  if (it != members_.end() && it->key == key) return &it->value;
  return nullptr;
}

Value* Object::find(std::string_view key) noexcept {
  return const_cast<Value*>(static_cast<const Object*>(this)->find(key));
}

Value& Object::insert(std::string key, Value value) {
  auto it = std::lower_bound(members_.begin(), members_.end(), key,
                             [](const Member& m, const std::string& k) { return m.key < k; });
  if (it != members_.end() && it->key == key) {
    it->value = std::move(value);
    return it->value;
  }
  it = members_.insert(it, Member{std::move(key), std::move(value)});
  return it->value;
}

bool Object::erase(std::string_view key) {
  auto it = std::lower_bound(members_.begin(), members_.end(), key,
                             [](const Member& m, std::string_view k) { return std::string_view(m.key) < k; });
  if (it == members_.end() || it->key != key) return false;
  members_.erase(it);
  return true;
}

bool operator==(const Object& a, const Object& b) { return a.members_ == b.members_; }

Value::Value(double d) noexcept {
  if (std::isfinite(d)) {
    kind_ = Kind::float_;
    d_ = d;
  }
}

Value::Value(const Value& other) : kind_(other.kind_) {
  switch (other.kind_) {
    case Kind::null: break;
    case Kind::boolean: b_ = other.b_; break;
    case Kind::uint: u_ = other.u_; break;
    case Kind::int_: i_ = other.i_; break;
    case Kind::float_: d_ = other.d_; break;
    case Kind::string: new (&s_) std::string(other.s_); break;
    case Kind::array: new (&a_) Array(other.a_); break;
    case Kind::object: new (&o_) Object(other.o_); break;
  }
}

Value& Value::operator=(const Value& other) {
  if (this != &other) {
    Value copy(other);
    if (kind_ >= Kind::string) destroy_owned();
    take(std::move(copy));
  }
  return *this;
}

namespace {
// Nesting at which destruction stops recursing through element destructors.
constexpr int kRecursiveDestroyDepth = 256;
thread_local int destroy_depth = 0;

// Moves the elements or member values of a container out into `work`, leaving
// the container with nothing that nests.
void hoist_children(Value& v, std::vector<Value>& work) {
  if (Array* a = v.if_array()) {
    for (Value& e : *a) {
      if (e.is_array() || e.is_object()) work.push_back(std::move(e));
    }
  } else if (Object* o = v.if_object()) {
    for (Member& m : *o) {
      if (m.value.is_array() || m.value.is_object()) work.push_back(std::move(m.value));
    }
  }
}
}  // namespace

void Value::destroy_owned() noexcept {
  switch (kind_) {
    case Kind::string: s_.~basic_string(); break;
    case Kind::array:
    case Kind::object:
      if (destroy_depth >= kRecursiveDestroyDepth) {
        // Values built by code can nest far deeper than any parsed one; past
        // this depth the tree is taken apart with a work list instead of the
        // thread's stack.
        std::vector<Value> work;
        hoist_children(*this, work);
        while (!work.empty()) {
          Value v = std::move(work.back());
          work.pop_back();
          hoist_children(v, work);
        }
      }
      ++destroy_depth;
      if (kind_ == Kind::array) {
        a_.~Array();
      } else {
        o_.~Object();
      }
      --destroy_depth;
      break;
    default: break;
  }
  kind_ = Kind::null;
}

void Value::take_owned(Value&& other) noexcept {
  // kind_ is already other's kind, and this value holds nothing. A moved-from text or
  // container frees nothing, so its destructor runs here without the nesting guard.
  switch (kind_) {
    case Kind::string:
      new (&s_) std::string(std::move(other.s_));
      other.s_.~basic_string();
      break;
    case Kind::array:
      new (&a_) Array(std::move(other.a_));
      other.a_.~Array();
      break;
    case Kind::object:
      new (&o_) Object(std::move(other.o_));
      other.o_.~Object();
      break;
    default: break;
  }
  other.kind_ = Kind::null;
}

bool operator==(const Value& a, const Value& b) {
  if (a.kind_ != b.kind_) return false;
  switch (a.kind_) {
    case Kind::null: return true;
    case Kind::boolean: return a.b_ == b.b_;
    case Kind::uint: return a.u_ == b.u_;
    case Kind::int_: return a.i_ == b.i_;
    case Kind::float_: return a.d_ == b.d_;
    case Kind::string: return a.s_ == b.s_;
    case Kind::array: return a.a_ == b.a_;
    case Kind::object: return a.o_ == b.o_;
  }
  return false;
}

double Value::as_f64() const noexcept {
  switch (kind()) {
    case Kind::uint: return static_cast<double>(*if_uint());
    case Kind::int_: return static_cast<double>(*if_int());
    case Kind::float_: return *if_float();
    default: return 0.0;
  }
}

Value make_object(std::initializer_list<Member> members) { return Value(Object(members)); }
Value make_array(std::initializer_list<Value> elements) { return Value(Array(elements)); }

}  // namespace kivel::json
