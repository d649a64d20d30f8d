// Struct-argument parsing by kind and the writer back to JSON.

#include "kivel/dsp_ir/struct_args.hpp"

#include "kivel/json/error.hpp"
#include "kivel/json/read.hpp"
#include "kivel/wavetable/recipe_json.hpp"

namespace kivel::dsp_ir {
namespace {

using json::Origin;

// Parses a JSON value into the StructArg alternative chosen by a StructArgKind, and writes a
// StructArg back to JSON. The kind must come from the caller, because formulas, enum choices and
// table names are all plain strings in JSON. parse_struct_value hands the value to the reader for
// that kind, and a refusal becomes a StructArgError holding the reader's complaint and the kind's
// name. kind and to_json work from the alternative the variant holds, so the variant, the kinds
// and the readers have to change together.
std::string enum_mismatch(std::string_view given, std::span<const std::string_view> choices) {
  std::string list = "[";
  for (std::size_t i = 0; i < choices.size(); ++i) {
    if (i > 0) list += ", ";
    list += json::debug_quote(choices[i]);
  }
  list += "]";
  std::string out = "`";
  out.append(given);
  out.append("` is not one of ");
  out.append(list);
  return out;
}

// Shared ending of most cases: a reader's error is repackaged with the kind's name, and a success
// is moved through make into the variant.
template <class T, class Wrap>
std::expected<StructArg, StructArgError> wrap(StructArgKind kind, json::Result<T>&& r, Wrap&& make) {
  if (!r) return std::unexpected(StructArgError{r.error().message(), enum_name(kind)});
  StructArg out;
  out.value = make(std::move(*r));
  return out;
}

// For readers whose result is already a variant alternative. Points, formulas and bools need a
// wrapping struct instead.
auto same = [](auto&& v) { return std::forward<decltype(v)>(v); };

// A refused sync names its whole JSON form after the reader's complaint, so that one refusal
// teaches the shape: the tag member, the locked form with a division, and every division name.
std::string with_sync_form(std::string complaint) {
  complaint += " — a sync is {\"mode\":\"free\"} or {\"mode\":\"locked\",\"division\":\"eighth\"}, the division one of ";
  // The names come from the same table that read_note_division matches against, so the hint cannot
  // drift from what is accepted.
  for (unsigned i = 0; i < kNoteDivisionCount; ++i) {
    if (i > 0) complaint += ", ";
    complaint += '`';
    complaint += note_division_name(note_division_from_index(i));
    complaint += '`';
  }
  return complaint;
}

}  // namespace

// The fallback error of parse_struct_value, for example, reads "not a valid struct argument:
// internal error: unknown struct argument kind".
std::string StructArgError::message() const {
  std::string out = "not a valid ";
  out.append(kind);
  out.append(": ");
  out.append(detail);
  return out;
}

StructArgKind StructArg::kind() const noexcept {
  // The numbers are positions in the variant's type list. Inserting or reordering an alternative
  // there shifts them and requires the same change here.
  switch (value.index()) {
    case 0: return StructArgKind::points;
    case 1: return StructArgKind::formula;
    case 2: return StructArgKind::enum_;
    case 3: return StructArgKind::spectral_mode;
    case 4: return StructArgKind::sample;
    case 5: return StructArgKind::sync_mode;
    case 6: return StructArgKind::direction;
    case 7: return StructArgKind::bool_;
    case 8: return StructArgKind::recipe;
    case 9: return StructArgKind::table;
    case 10: return StructArgKind::source;
    // Catches every index past 10, including the one a valueless variant reports.
    default: return StructArgKind::content;
  }
}

json::Value StructArg::to_json() const {
  // One overload per alternative, picked by type. Formula and Enum both hold text, and their
  // separate structs keep them apart inside the variant.
  struct Visitor {
    json::Value operator()(const Points& p) const { return curve_points_to_json(p.points); }
    json::Value operator()(const Formula& f) const { return json::Value(f.text); }
    json::Value operator()(const Enum& e) const { return json::Value(e.text); }
    json::Value operator()(const SpectralMode& m) const { return spectral_mode_to_json(m); }
    json::Value operator()(const SampleData& s) const { return sample_to_json(s); }
    json::Value operator()(const SyncMode& s) const { return sync_mode_to_json(s); }
    json::Value operator()(const Direction& d) const { return direction_to_json(d); }
    json::Value operator()(const Bool& b) const { return json::Value(b.value); }
    json::Value operator()(const wavetable::Recipe& r) const { return wavetable::recipe_to_json(r); }
    json::Value operator()(const Table& t) const {
      // A table is written as its preset's name, the same string the table case of
      // parse_struct_value looks up.
      return t.preset != nullptr ? json::Value(t.preset->name) : json::Value();
    }
    json::Value operator()(const OscSource& s) const { return osc_source_to_json(s); }
    json::Value operator()(const WavetableContent& c) const { return wavetable_content_to_json(c); }
  };
  return std::visit(Visitor{}, value);
}

// The value is handed over and may be consumed even when parsing fails. The choices matter to the
// enum_ case alone.
std::expected<StructArg, StructArgError> parse_struct_value(StructArgKind kind, json::Value&& value,
                                                            std::span<const std::string_view> choices) {
  switch (kind) {
    case StructArgKind::points:
      return wrap(kind, read_curve_points(std::move(value), Origin::value),
                  [](std::vector<CurvePoint>&& p) { return StructArg::Points{std::move(p)}; });
    case StructArgKind::formula:
      return wrap(kind, json::string_from_value(std::move(value)),
                  [](std::string&& s) { return StructArg::Formula{std::move(s)}; });
    case StructArgKind::recipe: return wrap(kind, wavetable::read_recipe(std::move(value), Origin::value), same);
    case StructArgKind::table: {
      auto name = json::string_from_value(std::move(value));
      if (!name) return std::unexpected(StructArgError{name.error().message(), enum_name(kind)});
      const auto* preset = wavetable::preset_by_name(*name);
      if (preset == nullptr) return std::unexpected(StructArgError{unknown_factory_table(*name).message(), enum_name(kind)});
      // Stores the pointer to the preset and not a copy of it.
      return StructArg{StructArg::Table{preset}};
    }
    case StructArgKind::enum_: {
      auto text = json::string_from_value(std::move(value));
      if (!text) return std::unexpected(StructArgError{text.error().message(), enum_name(kind)});
      // The match is exact and case-sensitive, and an empty choice list refuses any text.
      for (std::string_view choice : choices) {
        if (choice.size() == text->size() && choice == *text) return StructArg{StructArg::Enum{std::move(*text)}};
      }
      return std::unexpected(StructArgError{enum_mismatch(*text, choices), enum_name(kind)});
    }
    case StructArgKind::spectral_mode: return wrap(kind, read_spectral_mode(std::move(value), Origin::value), same);
    case StructArgKind::sample: return wrap(kind, read_sample(std::move(value), Origin::value), same);
    case StructArgKind::sync_mode: {
      auto sync = read_sync_mode(std::move(value), Origin::value);
      // Handled outside wrap because the complaint is extended with the full sync form before it
      // is packed.
      if (!sync) return std::unexpected(StructArgError{with_sync_form(sync.error().message()), enum_name(kind)});
      return StructArg{std::move(*sync)};
    }
    case StructArgKind::direction: return wrap(kind, read_direction(std::move(value), Origin::value), same);
    case StructArgKind::bool_:
      return wrap(kind, json::bool_from_value(value), [](bool b) { return StructArg::Bool{b}; });
    case StructArgKind::source: return wrap(kind, read_osc_source(std::move(value), Origin::value), same);
    case StructArgKind::content: return wrap(kind, read_wavetable_content(std::move(value), Origin::value), same);
  }
  // Reached just for a kind that matches no case. Without a default label, compilers that check
  // enum switches can point out a newly added kind.
  return std::unexpected(StructArgError{"internal error: unknown struct argument kind", "struct argument"});
}

std::expected<StructArg, StructArgError> parse_struct_value(const StructArgSpec& spec, json::Value&& value) {
  return parse_struct_value(spec.kind, std::move(value), spec.allowed);
}

}  // namespace kivel::dsp_ir
