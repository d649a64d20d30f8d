#include "kivel/toml/edit.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include <toml++/toml.h>

namespace kivel::toml {
namespace {

using Table = ::toml::table;
using Node = ::toml::node;

// Byte offsets of the parser's positions: lines from 1, columns in code points from 1.
class Positions {
public:
  explicit Positions(std::string_view text) : text_(text) {
    starts_.push_back(0);
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '\n') starts_.push_back(i + 1);
    }
  }
  [[nodiscard]] std::size_t offset(const ::toml::source_position& p) const {
    if (p.line == 0 || p.line > starts_.size()) return text_.size();
    std::size_t at = starts_[p.line - 1];
    for (std::uint32_t c = 1; c < p.column && at < text_.size() && text_[at] != '\n'; ++c) {
      ++at;
      while (at < text_.size() && (static_cast<unsigned char>(text_[at]) & 0xC0) == 0x80) ++at;
    }
    return at;
  }
  [[nodiscard]] std::size_t line_start(std::uint32_t line) const {
    return line == 0 || line > starts_.size() ? text_.size() : starts_[line - 1];
  }
  // The offset just past the line's line feed (the text's end on the last line).
  [[nodiscard]] std::size_t line_end(std::uint32_t line) const {
    return line >= starts_.size() ? text_.size() : starts_[line];
  }

private:
  std::string_view text_;
  std::vector<std::size_t> starts_;
};

std::expected<Table, std::string> parse(std::string_view text) {
  // The system's library reports a parse failure by throwing; it ends here as a value.
  try {
    return ::toml::parse(text);
  } catch (const ::toml::parse_error& e) {
    return std::unexpected(fmt::format("{} at line {} column {}", e.description(), e.source().begin.line,
                                       e.source().begin.column));
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

bool bare_key(std::string_view key) {
  return !key.empty() && std::all_of(key.begin(), key.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
  });
}

std::string key_text(std::string_view key) { return bare_key(key) ? std::string(key) : quote(key); }

std::string dotted(std::span<const std::string_view> path) {
  std::string out;
  for (std::string_view seg : path) {
    if (!out.empty()) out.push_back('.');
    out += key_text(seg);
  }
  return out;
}

std::string splice(std::string_view text, std::size_t from, std::size_t to, std::string_view with) {
  std::string out;
  out.reserve(text.size() + with.size());
  out.append(text.substr(0, from));
  out.append(with);
  out.append(text.substr(to));
  return out;
}

// The last line any node of the subtree reaches.
std::uint32_t last_line(const Node& node) {
  std::uint32_t line = node.source().end.line;
  if (const Table* t = node.as_table()) {
    for (auto&& [k, v] : *t) line = std::max(line, last_line(v));
  } else if (const ::toml::array* a = node.as_array()) {
    for (const Node& e : *a) line = std::max(line, last_line(e));
  }
  return line;
}

// The key `key` of `table` as it was read, with its place in the text; none if absent.
const ::toml::key* key_in(const Table& table, std::string_view key) {
  const auto it = table.find(key);
  return it == table.end() ? nullptr : &it->first;
}

// The line where the item of `key` in `table` starts (its key, or a section table's header).
std::uint32_t first_line(const Table& table, std::string_view key, const Node& node) {
  if (const ::toml::key* k = key_in(table, key)) {
    std::uint32_t line = k->source().begin.line;
    if (line == 0) line = node.source().begin.line;
    return line;
  }
  return node.source().begin.line;
}

bool is_section(const Node& node) {
  const Table* t = node.as_table();
  return t != nullptr && !t->is_inline();
}

bool is_array_of_tables(const Node& node) {
  const ::toml::array* a = node.as_array();
  return a != nullptr && a->is_array_of_tables();
}

// The document as the edit must leave it: `doc` itself becomes it, once the edit's text is made
// (the edit reads positions from it before).
void expect_after_set(Table& doc, std::span<const std::string_view> path, std::string_view key, std::string_view value) {
  Table* cur = &doc;
  for (std::string_view seg : path) {
    Node* n = cur->get(seg);
    if (n == nullptr || !n->is_table()) {
      cur->insert_or_assign(seg, Table{});
      n = cur->get(seg);
    }
    cur = n->as_table();
  }
  cur->insert_or_assign(key, std::string(value));
}

std::expected<std::string, std::string> verified(std::string text, const Table& expected) {
  auto reread = parse(text);
  if (!reread) return std::unexpected("the edited document does not parse: " + reread.error());
  if (*reread != expected) return std::unexpected(std::string("the edit does not read back as intended"));
  return text;
}

// The edited text read back against the document that set_string intends.
std::expected<std::string, std::string> verified_set(std::string text, Table& doc, std::span<const std::string_view> path,
                                                     std::string_view key, std::string_view value) {
  expect_after_set(doc, path, key, value);
  return verified(std::move(text), doc);
}

// Whether a value replaced by `value` reads back as intended from its line alone: the key starts
// its line and the value ends on it, so the line is one whole statement between two others; it
// then reads as the key with the new value (and did as the key with the old one), so the rest of
// the document reads as before. Anything else is left to reading the whole document back.
bool replaced_on_its_line(std::string_view text, const Positions& pos, const Table& table, std::string_view key,
                          const Node& existing, std::string_view value) {
  const ::toml::source_region& region = existing.source();
  const ::toml::key* written = key_in(table, key);
  if (written == nullptr) return false;
  const ::toml::source_position key_at = written->source().begin;
  if (key_at.line == 0 || region.begin.line != key_at.line || region.end.line != key_at.line) return false;
  const std::size_t from = pos.line_start(key_at.line), to = pos.line_end(key_at.line);
  const std::size_t key_begin = pos.offset(key_at);
  const std::size_t value_begin = pos.offset(region.begin), value_end = pos.offset(region.end);
  if (!(from <= key_begin && key_begin < value_begin && value_begin < value_end && value_end <= to)) return false;
  if (!std::all_of(text.begin() + static_cast<std::ptrdiff_t>(from), text.begin() + static_cast<std::ptrdiff_t>(key_begin),
                   [](char c) { return c == ' ' || c == '\t'; })) {
    return false;
  }
  const std::string_view before = text.substr(from, to - from);
  std::string after(text.substr(from, value_begin - from));
  after += quote(value);
  after += text.substr(value_end, to - value_end);
  auto old_line = parse(before);
  auto new_line = parse(after);
  if (!old_line || !new_line || old_line->size() != 1 || new_line->size() != 1) return false;
  const Node* was = old_line->get(key);
  const Node* now = new_line->get(key);
  return was != nullptr && now != nullptr && ::toml::node_view<const Node>(was) == ::toml::node_view<const Node>(&existing) &&
         now->is_string() && now->value<std::string_view>() == value;
}

// The inline form of `{rest...} = {key = value}` nested as needed: `a = { b = { key = "v" } }`.
std::string inline_tables(std::span<const std::string_view> rest, std::string_view key, std::string_view value) {
  std::string inner = key_text(key) + " = " + quote(value);
  for (auto it = rest.rbegin(); it != rest.rend(); ++it) inner = key_text(*it) + " = { " + inner + " }";
  return inner;
}

std::string insert_into_inline(std::string_view text, const Positions& pos, const Table& table, std::string_view item) {
  std::size_t close = pos.offset(table.source().end);
  if (close > 0) --close;  // the closing brace
  std::size_t at = close;
  while (at > 0 && (text[at - 1] == ' ' || text[at - 1] == '\t')) --at;
  const bool empty = table.empty();
  if (empty) return splice(text, at, at, fmt::format(" {} ", item));
  return splice(text, at, at, fmt::format(", {}", item));
}

std::expected<std::string, std::string> set_in_inline(std::string_view text, const Positions& pos, const Table& table,
                                                       std::span<const std::string_view> rest, std::string_view key,
                                                       std::string_view value) {
  if (rest.empty()) {
    if (const Node* existing = table.get(key)) {
      return splice(text, pos.offset(existing->source().begin), pos.offset(existing->source().end), quote(value));
    }
    return insert_into_inline(text, pos, table, key_text(key) + " = " + quote(value));
  }
  const Node* next = table.get(rest.front());
  if (next != nullptr && next->is_table()) {
    return set_in_inline(text, pos, *next->as_table(), rest.subspan(1), key, value);
  }
  if (next != nullptr) {
    const std::string inner = inline_tables(rest.subspan(1), key, value);
    const std::string replacement = "{ " + inner.substr(0) + " }";
    return splice(text, pos.offset(next->source().begin), pos.offset(next->source().end),
                  rest.size() == 1 ? "{ " + key_text(key) + " = " + quote(value) + " }" : replacement);
  }
  return insert_into_inline(text, pos, table, inline_tables(rest, key, value));
}

std::string remove_lines(std::string_view text, const Positions& pos, std::uint32_t first, std::uint32_t last) {
  return splice(text, pos.line_start(first), pos.line_end(last), "");
}

std::string append_section(std::string_view text, std::span<const std::string_view> path, std::string_view key,
                           std::string_view value) {
  std::string out(text);
  if (!out.empty() && out.back() != '\n') out.push_back('\n');
  if (!out.empty()) out.push_back('\n');
  if (!path.empty()) {
    out.push_back('[');
    out += dotted(path);
    out += "]\n";
  }
  out += key_text(key);
  out += " = ";
  out += quote(value);
  out.push_back('\n');
  return out;
}

std::expected<std::string, std::string> set_once(std::string_view text, std::span<const std::string_view> path,
                                                 std::string_view key, std::string_view value, int depth) {
  if (depth > 8) return std::unexpected(std::string("the edit does not read back as intended"));
  auto doc = parse(text);
  if (!doc) return std::unexpected(doc.error());
  const Positions pos(text);
  const Table* cur = &*doc;
  for (std::size_t i = 0; i < path.size(); ++i) {
    const Node* node = cur->get(path[i]);
    if (node != nullptr && node->is_table()) {
      const Table* t = node->as_table();
      if (t->is_inline()) {
        auto edited = set_in_inline(text, pos, *t, path.subspan(i + 1), key, value);
        if (!edited) return edited;
        return verified_set(std::move(*edited), *doc, path, key, value);
      }
      cur = t;
      continue;
    }
    if (node != nullptr) {
      // A plain value or an array of tables where a table belongs: it gives way to the table.
      const std::uint32_t from = is_array_of_tables(*node) ? node->source().begin.line : first_line(*cur, path[i], *node);
      std::string removed = remove_lines(text, pos, from, last_line(*node));
      return set_once(removed, path, key, value, depth + 1);
    }
    return verified_set(append_section(text, path, key, value), *doc, path, key, value);
  }
  if (const Node* existing = cur->get(key)) {
    if (!existing->is_table() && !is_array_of_tables(*existing) && !existing->is_array()) {
      std::string edited =
          splice(text, pos.offset(existing->source().begin), pos.offset(existing->source().end), quote(value));
      // The common edit, a value replaced on its own line, needs no second reading of the whole text.
      if (replaced_on_its_line(text, pos, *cur, key, *existing, value)) return edited;
      return verified_set(std::move(edited), *doc, path, key, value);
    }
    const std::uint32_t from = is_section(*existing) || is_array_of_tables(*existing) ? existing->source().begin.line
                                                                                       : first_line(*cur, key, *existing);
    if (!is_section(*existing) && !is_array_of_tables(*existing)) {
      // An array or an inline table: its value region is replaced in place.
      return verified_set(
          splice(text, pos.offset(existing->source().begin), pos.offset(existing->source().end), quote(value)), *doc, path,
          key, value);
    }
    std::string removed = remove_lines(text, pos, from, last_line(*existing));
    return set_once(removed, path, key, value, depth + 1);
  }
  // A new key goes after the table's last own value, or right under its header.
  std::uint32_t after = 0;
  for (auto&& [k, v] : *cur) {
    if (is_section(v) || is_array_of_tables(v)) continue;
    after = std::max(after, last_line(v));
  }
  const std::string line = key_text(key) + " = " + quote(value) + "\n";
  std::string edited;
  if (after == 0 && path.empty()) {
    edited = line + std::string(text);
  } else {
    if (after == 0) after = cur->source().begin.line;
    const std::size_t at = pos.line_end(after);
    const bool needs_break = at > 0 && at == text.size() && text.back() != '\n';
    edited = splice(text, at, at, needs_break ? "\n" + line : line);
  }
  auto checked = verified_set(std::move(edited), *doc, path, key, value);
  if (checked || path.empty()) return checked;
  // A table known only through its sub-tables or dotted keys: give it a header of its own.
  return verified(append_section(text, path, key, value), *doc);
}

}  // namespace

std::string quote(std::string_view text) {
  std::string out = "\"";
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          out += fmt::format("\\u{:04X}", c);
        } else {
          out.push_back(ch);
        }
    }
  }
  out.push_back('"');
  return out;
}

std::expected<void, std::string> check(std::string_view text) {
  auto doc = parse(text);
  if (!doc) return std::unexpected(doc.error());
  return {};
}

std::expected<std::string, std::string> set_string(std::string_view text, std::span<const std::string_view> table,
                                                   std::string_view key, std::string_view value) {
  return set_once(text, table, key, value, 0);
}

std::expected<std::optional<std::string>, std::string> remove_key(std::string_view text,
                                                                  std::span<const std::string_view> table,
                                                                  std::string_view key) {
  auto doc = parse(text);
  if (!doc) return std::unexpected(doc.error());
  Table* cur = &*doc;
  for (std::string_view seg : table) {
    Node* n = cur->get(seg);
    if (n == nullptr || !is_section(*n)) return std::optional<std::string>();
    cur = n->as_table();
  }
  const Node* node = cur->get(key);
  if (node == nullptr) return std::optional<std::string>();
  const Positions pos(text);
  const std::uint32_t from =
      is_section(*node) || is_array_of_tables(*node) ? node->source().begin.line : first_line(*cur, key, *node);
  const std::uint32_t to = last_line(*node);
  std::string edited = remove_lines(text, pos, from, to);
  cur->erase(key);  // `node` is gone from here on
  auto checked = verified(edited, *doc);
  if (!checked && !table.empty()) {
    // The table was known only through the removed one: it keeps a header of its own.
    std::string header(1, '[');
    header += dotted(table);
    header += "]\n";
    checked = verified(splice(text, pos.line_start(from), pos.line_end(to), header), *doc);
  }
  if (!checked) return std::unexpected(checked.error());
  return std::optional<std::string>(std::move(*checked));
}

std::expected<std::optional<std::string>, std::string> get_string(std::string_view text,
                                                                  std::span<const std::string_view> table,
                                                                  std::string_view key) {
  auto doc = parse(text);
  if (!doc) return std::unexpected(doc.error());
  const Table* cur = &*doc;
  for (std::string_view seg : table) {
    const Node* n = cur->get(seg);
    if (n == nullptr || !n->is_table()) return std::optional<std::string>();
    cur = n->as_table();
  }
  const Node* node = cur->get(key);
  if (node == nullptr || !node->is_string()) return std::optional<std::string>();
  return std::optional<std::string>(std::string(*node->value<std::string_view>()));
}

}  // namespace kivel::toml
