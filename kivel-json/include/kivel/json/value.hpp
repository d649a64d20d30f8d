#pragma once
// The in-memory JSON value shared by every reader and writer of the system.
//
// A number keeps one of three kinds (unsigned 64-bit for non-negative integers,
// signed 64-bit for negative integers, finite 64-bit float for everything else),
// because readers decide by the kind, not the numeric value: 60 is an integer,
// 60.0 a float. An object holds each key once and keeps its members sorted by
// the unsigned bytes of their keys; every walk over an object sees that order.
//
// The same type serves as the buffered form of a value (`BufferedValue`): an
// owned deep copy that tagged and untagged enumeration readers inspect before
// choosing a variant.
//
// The storage of arrays and objects read from text comes from one arena per
// document, freed when its last array or object goes; everywhere else it comes
// from the heap. Either kind moves, grows and is freed the same way, so a
// value taken out of a read document may outlive the document's root.

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <new>
#include <vector>

namespace kivel::json {

class Value;
struct Member;

namespace detail {
// Array and object storage: from the arena of a document being read on this
// thread, else the heap. A word in front of each block names its source, so
// that any container frees any block.
[[nodiscard]] void* allocate_nodes(std::size_t bytes);
void free_nodes(void* block) noexcept;

template <class T>
struct NodeAllocator {
  using value_type = T;
  NodeAllocator() noexcept = default;
  template <class U>
  NodeAllocator(const NodeAllocator<U>&) noexcept {}
  [[nodiscard]] T* allocate(std::size_t n) {
    if (n > SIZE_MAX / 2 / sizeof(T)) throw std::bad_array_new_length();
    return static_cast<T*>(allocate_nodes(n * sizeof(T)));
  }
  void deallocate(T* p, std::size_t) noexcept { free_nodes(p); }
  template <class U>
  friend bool operator==(NodeAllocator, NodeAllocator<U>) noexcept {
    return true;
  }
};

struct ObjectAccess;
}  // namespace detail

// The kinds that own memory (string, array, object) come last; Value relies on it.
enum class Kind : std::uint8_t { null, boolean, uint, int_, float_, string, array, object };

using Array = std::vector<Value, detail::NodeAllocator<Value>>;
using Members = std::vector<Member, detail::NodeAllocator<Member>>;

// Members kept in ascending byte order of their keys, each key once.
class Object {
public:
  using iterator = Members::iterator;
  using const_iterator = Members::const_iterator;

  Object() = default;
  Object(std::initializer_list<Member> members);
  // Declared here and defaulted once Member is complete (below): clang instantiates the
  // vector's constexpr members where they are first used, which is inside Value.
  Object(const Object& other);
  Object(Object&& other) noexcept;
  Object& operator=(const Object& other);
  Object& operator=(Object&& other) noexcept;
  ~Object();

  // Takes members in any order; a repeated key keeps its last value.
  static Object from_unsorted(Members&& members);

  [[nodiscard]] std::size_t size() const noexcept;
  [[nodiscard]] bool empty() const noexcept;
  [[nodiscard]] const_iterator begin() const noexcept;
  [[nodiscard]] const_iterator end() const noexcept;
  [[nodiscard]] iterator begin() noexcept;
  [[nodiscard]] iterator end() noexcept;

  [[nodiscard]] const Value* find(std::string_view key) const noexcept;
  [[nodiscard]] Value* find(std::string_view key) noexcept;
  [[nodiscard]] bool contains(std::string_view key) const noexcept { return find(key) != nullptr; }

  // Inserts or replaces: writing a key twice leaves one member with the second value.
  Value& insert(std::string key, Value value);
  // Removes the member; false when there was none.
  bool erase(std::string_view key);

  void reserve(std::size_t n);
  [[nodiscard]] const Members& members() const noexcept { return members_; }
  // Hands the sorted members out, leaving the object empty.
  Members release() noexcept;

  friend bool operator==(const Object& a, const Object& b);

private:
  friend struct detail::ObjectAccess;
  Members members_;
};

class Value {
public:
  Value() noexcept {}
  Value(std::nullptr_t) noexcept {}
  Value(bool b) noexcept : kind_(Kind::boolean), b_(b) {}
  // Integers are stored by sign: a non-negative value is always unsigned.
  template <std::integral T>
    requires(!std::same_as<T, bool>)
  Value(T v) noexcept {
    if constexpr (std::is_signed_v<T>) {
      if (v < 0) {
        kind_ = Kind::int_;
        i_ = static_cast<std::int64_t>(v);
        return;
      }
    }
    kind_ = Kind::uint;
    u_ = static_cast<std::uint64_t>(v);
  }
  // A non-finite double has no JSON form: it becomes null.
  Value(double d) noexcept;
  Value(std::string s) noexcept : kind_(Kind::string) { new (&s_) std::string(std::move(s)); }
  Value(std::string_view s) : kind_(Kind::string) { new (&s_) std::string(s); }
  Value(const char* s) : kind_(Kind::string) { new (&s_) std::string(s); }
  Value(Array a) noexcept : kind_(Kind::array) { new (&a_) Array(std::move(a)); }
  Value(Object o) noexcept : kind_(Kind::object) { new (&o_) Object(std::move(o)); }

  Value(const Value& other);
  Value(Value&& other) noexcept { take(std::move(other)); }
  Value& operator=(const Value& other);
  // Safe when `other` lives inside this value (a child moved up into its parent).
  Value& operator=(Value&& other) noexcept {
    if (this == &other) return *this;
    if (kind_ < Kind::string) {
      take(std::move(other));
    } else {
      Value moved(std::move(other));
      destroy_owned();
      take(std::move(moved));
    }
    return *this;
  }
  ~Value() {
    if (kind_ >= Kind::string) destroy_owned();
  }

  [[nodiscard]] Kind kind() const noexcept { return kind_; }
  [[nodiscard]] bool is_null() const noexcept { return kind_ == Kind::null; }
  [[nodiscard]] bool is_bool() const noexcept { return kind_ == Kind::boolean; }
  [[nodiscard]] bool is_uint() const noexcept { return kind_ == Kind::uint; }
  [[nodiscard]] bool is_int() const noexcept { return kind_ == Kind::int_; }
  [[nodiscard]] bool is_float() const noexcept { return kind_ == Kind::float_; }
  [[nodiscard]] bool is_integer() const noexcept { return is_uint() || is_int(); }
  [[nodiscard]] bool is_number() const noexcept { return is_uint() || is_int() || is_float(); }
  [[nodiscard]] bool is_string() const noexcept { return kind_ == Kind::string; }
  [[nodiscard]] bool is_array() const noexcept { return kind_ == Kind::array; }
  [[nodiscard]] bool is_object() const noexcept { return kind_ == Kind::object; }

  // Accessors return null when the kind differs; callers test the kind first.
  [[nodiscard]] const bool* if_bool() const noexcept { return kind_ == Kind::boolean ? &b_ : nullptr; }
  [[nodiscard]] const std::uint64_t* if_uint() const noexcept { return kind_ == Kind::uint ? &u_ : nullptr; }
  [[nodiscard]] const std::int64_t* if_int() const noexcept { return kind_ == Kind::int_ ? &i_ : nullptr; }
  [[nodiscard]] const double* if_float() const noexcept { return kind_ == Kind::float_ ? &d_ : nullptr; }
  [[nodiscard]] const std::string* if_string() const noexcept { return kind_ == Kind::string ? &s_ : nullptr; }
  [[nodiscard]] std::string* if_string() noexcept { return kind_ == Kind::string ? &s_ : nullptr; }
  [[nodiscard]] const Array* if_array() const noexcept { return kind_ == Kind::array ? &a_ : nullptr; }
  [[nodiscard]] Array* if_array() noexcept { return kind_ == Kind::array ? &a_ : nullptr; }
  [[nodiscard]] const Object* if_object() const noexcept { return kind_ == Kind::object ? &o_ : nullptr; }
  [[nodiscard]] Object* if_object() noexcept { return kind_ == Kind::object ? &o_ : nullptr; }

  // Any number as the nearest 64-bit float; 0.0 for other kinds.
  [[nodiscard]] double as_f64() const noexcept;

  // Deep copy (the copy constructor is deep too; this names the intent).
  [[nodiscard]] Value clone() const { return *this; }

  friend bool operator==(const Value& a, const Value& b);

private:
  // Scalars are copied inline; only texts, arrays and objects take a call.
  void take(Value&& other) noexcept {
    kind_ = other.kind_;
    switch (kind_) {
      case Kind::null: break;
      case Kind::boolean: b_ = other.b_; break;
      case Kind::uint: u_ = other.u_; break;
      case Kind::int_: i_ = other.i_; break;
      case Kind::float_: d_ = other.d_; break;
      default: take_owned(std::move(other)); break;
    }
  }
  void take_owned(Value&& other) noexcept;
  void destroy_owned() noexcept;

  // A tagged union rather than std::variant: g++ 12 reports false
  // "may be used uninitialized" warnings on moves of such a variant in every
  // file that uses the type.
  Kind kind_ = Kind::null;
  union {
    bool b_;
    // Always initialised, so that no path reads an unset scalar.
    std::uint64_t u_ = 0;
    std::int64_t i_;
    double d_;
    std::string s_;
    Array a_;
    Object o_;
  };
};

struct Member {
  std::string key;
  Value value;
  friend bool operator==(const Member& a, const Member& b) = default;
};

inline Object::Object(const Object& other) = default;
inline Object::Object(Object&& other) noexcept = default;
inline Object& Object::operator=(const Object& other) = default;
inline Object& Object::operator=(Object&& other) noexcept = default;
inline Object::~Object() = default;
inline void Object::reserve(std::size_t n) { members_.reserve(n); }
inline Members Object::release() noexcept { return std::move(members_); }

// The buffered form of a value is an owned copy in the same kinds.
using BufferedValue = Value;

// Copies into the buffered form; copying never fails.
inline BufferedValue buffer_json_value(const Value& v) { return v; }
inline BufferedValue buffer_json_object(const Object& o) { return Value(o); }
inline BufferedValue buffer_json_array(const Array& a) { return Value(a); }

// Readers that need a plain JSON object or array build them with these.
Value make_object(std::initializer_list<Member> members);
Value make_array(std::initializer_list<Value> elements);

}  // namespace kivel::json
