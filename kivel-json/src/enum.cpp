/*
 * Finds which variant of an enum a JSON value selects and splits off the content that belongs to
 * it. In the external form the value is a bare name or an object with one member; in the internal
 * form the tag sits among an object's members or first in an array. Names are resolved by
 * match_variant, so an index is a position in the caller's name list and the order of that list
 * matters. Problems are returned as errors, and the content helpers then check the split-off part
 * against the shape a variant expects.
 */
#include "kivel/json/enum.hpp"

#include "kivel/json/write.hpp"

namespace kivel::json {

namespace detail {

std::string record_expecting(std::string_view name, bool variant) {
  std::string s = variant ? "struct variant " : "struct ";
  s.append(name);
  return s;
}

Error unknown_record_field(std::string_view key, const std::vector<std::string_view>& names) {
  return unknown_field(key, names);
}

}  // namespace detail

// Compares whole names exactly and takes the first match, so a repeated name later in the list is
// never chosen.
Result<std::size_t> match_variant(Names names, std::string_view name) {
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == name) return i;
  }
  return std::unexpected(unknown_variant(name, names));
}

// A bare string yields no content, while {"a": null} yields a null value as content. The helpers
// below depend on that difference.
Result<ExternalVariant> read_external_enum(Names names, Value&& v) {
  if (const std::string* s = v.if_string()) {
    auto i = match_variant(names, *s);
    if (!i) return std::unexpected(std::move(i.error()));
    return ExternalVariant{*i, std::nullopt};
  }
  if (Object* o = v.if_object()) {
    // Must come before release: the error describes v, and front() needs a member to exist. Both
    // an empty object and one with two members fail.
    if (o->size() != 1) return std::unexpected(invalid_value(v, "map with a single key"));
    // Keeps the member alive while m refers to it, including for the error text built from its
    // key.
    auto members = o->release();
    Member& m = members.front();
    auto i = match_variant(names, m.key);
    if (!i) return std::unexpected(std::move(i.error()));
    return ExternalVariant{*i, std::move(m.value)};
  }
  return std::unexpected(invalid_type(v, "string or map"));
}

Result<ExternalVariant> read_external_enum_buffered(Names names, Value&& v) { return read_external_enum(names, std::move(v)); }

// Accepts a bare name or an explicit null from any origin, and an empty object only from a
// buffered one.
Status expect_unit_content(const std::optional<Value>& content, Origin origin) {
  if (!content || content->is_null()) return {};
  if (origin == Origin::buffered) {
    if (const Object* o = content->if_object(); o != nullptr && o->empty()) return {};
  }
  return std::unexpected(invalid_type(*content, "unit"));
}

Result<std::size_t> read_unit_enum(Names names, Value&& v, Origin origin) {
  auto e = read_external_enum(names, std::move(v));
  if (!e) return std::unexpected(std::move(e.error()));
  if (auto st = expect_unit_content(e->content, origin); !st) return std::unexpected(std::move(st.error()));
  return e->index;
}

Result<Object> struct_variant_content(std::optional<Value>&& content) {
  if (!content) return std::unexpected(invalid_type_text("unit variant", "struct variant"));
  // Moves the object out, so the caller's content is left in a moved-from state.
  if (Object* o = content->if_object()) return std::move(*o);
  return std::unexpected(invalid_type(*content, "struct variant"));
}

// A null content passes through as a value; only absent content is an error.
Result<Value> newtype_variant_content(std::optional<Value>&& content) {
  if (!content) return std::unexpected(invalid_type_text("unit variant", "newtype variant"));
  return std::move(*content);
}

namespace {

std::string tagged_expecting(const TaggedEnum& e) {
  std::string s = "internally tagged enum ";
  s.append(e.name);
  return s;
}

// With accept_index, an unsigned integer may stand for the name if it is below the number of
// names: with three names, 2 is taken and 3 is an invalid value. Without it, an integer tag is an
// invalid type.
Result<std::size_t> read_tag(const TaggedEnum& e, const Value& tag, bool accept_index) {
  if (const std::string* s = tag.if_string()) return match_variant(e.names, *s);
  if (accept_index) {
    if (const std::uint64_t* u = tag.if_uint()) {
      if (*u < e.names.size()) return static_cast<std::size_t>(*u);
      std::string expecting = "variant index 0 <= i < ";
      append_u64(expecting, e.names.size());
      return std::unexpected(invalid_value(tag, expecting));
    }
  }
  return std::unexpected(invalid_type(tag, "variant identifier"));
}

}  // namespace

// Consumes v: members other than the tag are moved out as the loop runs, so v is not intact even
// when the call fails.
Result<Tagged> read_tagged_enum(const TaggedEnum& e, Value&& v, bool accept_index) {
  if (Object* o = v.if_object()) {
    Members rest;
    rest.reserve(o->size());
    std::optional<std::size_t> index;
    for (Member& m : *o) {
      if (m.key == e.tag) {
        auto i = read_tag(e, m.value, accept_index);
        if (!i) return std::unexpected(std::move(i.error()));
        index = *i;
        continue;
      }
      rest.push_back(std::move(m));
    }
    // Tested after the loop because the tag may stand anywhere in the object.
    if (!index) return std::unexpected(missing_field(e.tag));
    // The members stay in key order, so the rest needs no sort.
    return Tagged{*index, Value(Object::from_unsorted(std::move(rest)))};
  }
  if (Array* a = v.if_array()) {
    if (a->empty()) return std::unexpected(missing_field(e.tag));
    auto i = read_tag(e, a->front(), accept_index);
    if (!i) return std::unexpected(std::move(i.error()));
    // The tag is the first element, so ["a", 1, 2] leaves [1, 2] as content.
    Array rest(std::make_move_iterator(a->begin() + 1), std::make_move_iterator(a->end()));
    return Tagged{*i, Value(std::move(rest))};
  }
  return std::unexpected(invalid_type(v, tagged_expecting(e)));
}

// Leaves v untouched and copies the content, so the same value can be tried again. Integer tags
// are always accepted here.
Result<Tagged> read_tagged_enum_buffered(const TaggedEnum& e, const Value& v) {
  // Ensures that the dereference of if_array further down has an array to work on.
  if (!v.is_object() && !v.is_array()) return std::unexpected(invalid_type(v, tagged_expecting(e)));
  if (const Object* o = v.if_object()) {
    // Find the tag first so that a failed try copies nothing.
    const Value* tag = o->find(e.tag);
    if (tag == nullptr) return std::unexpected(missing_field(e.tag));
    auto i = read_tag(e, *tag, true);
    if (!i) return std::unexpected(std::move(i.error()));
    Members rest;
    // Cannot wrap below zero, as the tag was found and the object has at least one member.
    rest.reserve(o->size() - 1);
    for (const Member& m : *o) {
      if (m.key != e.tag) rest.push_back(m);
    }
    return Tagged{*i, Value(Object::from_unsorted(std::move(rest)))};
  }
  const Array& a = *v.if_array();
  if (a.empty()) return std::unexpected(missing_field(e.tag));
  auto i = read_tag(e, a.front(), true);
  if (!i) return std::unexpected(std::move(i.error()));
  return Tagged{*i, Value(Array(a.begin() + 1, a.end()))};
}

// A unit variant in array form must have nothing after its tag: ["a", 1] leaves one element and
// fails. Leftover object members are ignored.
Status read_tagged_unit_rest(const Value& rest) {
  if (const Array* a = rest.if_array()) {
    if (!a->empty()) return std::unexpected(invalid_length(a->size(), elements_in_sequence(0)));
  }
  return {};
}

Result<double> untagged_number(const Value& v) {
  if (!v.is_number()) return std::unexpected(invalid_type(v, "f64"));
  return v.as_f64();
}

}  // namespace kivel::json
