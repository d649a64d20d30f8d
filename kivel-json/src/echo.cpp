#include "kivel/json/echo.hpp"

#include <cstdint>

#include "kivel/json/error.hpp"
#include "kivel/json/unicode.hpp"

namespace kivel::json {

namespace {

constexpr char kHex[] = "0123456789abcdef";

bool printable(char32_t c) {
  // Control characters (C0, DEL, C1) and a few invisible format characters are
  // escaped so that the message stays readable; all else is shown as is.
  if (c < 0x20 || (c >= 0x7F && c < 0xA0)) return false;
  if (c == 0xAD || (c >= 0x200B && c <= 0x200F) || (c >= 0x2028 && c <= 0x202E) || c == 0xFEFF) return false;
  // A combining mark would join the quote or the character before it.
  return !is_grapheme_extend(c);
}

void append_debug_escape(std::string& out, char32_t c) {
  char buf[8];
  int n = 0;
  auto v = static_cast<std::uint32_t>(c);
  do {
    buf[n++] = kHex[v & 0xF];
    v >>= 4;
  } while (v != 0);
  out += "\\u{";
  while (n > 0) out.push_back(buf[--n]);
  out.push_back('}');
}

// One character in the JSON form: the short escapes, \u00XX for other controls, the rest as is.
void append_json_char(std::string& out, char32_t c, std::string_view bytes) {
  switch (c) {
    case '"': out += "\\\""; return;
    case '\\': out += "\\\\"; return;
    case '\b': out += "\\b"; return;
    case '\f': out += "\\f"; return;
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    default: break;
  }
  if (c < 0x20) {
    out += "\\u00";
    out.push_back(kHex[c >> 4]);
    out.push_back(kHex[c & 0xF]);
    return;
  }
  out.append(bytes);
}

void append_debug_char(std::string& out, char32_t c, std::string_view bytes) {
  switch (c) {
    case '"': out += "\\\""; return;
    case '\\': out += "\\\\"; return;
    case '\t': out += "\\t"; return;
    case '\r': out += "\\r"; return;
    case '\n': out += "\\n"; return;
    case 0: out += "\\0"; return;
    default: break;
  }
  if (printable(c)) {
    out.append(bytes);
  } else {
    append_debug_escape(out, c);
  }
}

}  // namespace

void append_echo(std::string& out, std::string_view text, EchoForm form) {
  const bool quotes = form != EchoForm::json_body;
  if (quotes) out.push_back('"');
  std::size_t at = 0;
  std::size_t shown = 0;
  for (; at < text.size() && shown < kEchoChars; ++shown) {
    const Utf8Char c = decode_utf8(text, at);
    const std::string_view bytes = c.valid ? text.substr(at, c.length) : std::string_view("\xEF\xBF\xBD");
    if (form == EchoForm::debug_string) {
      append_debug_char(out, c.code, bytes);
    } else {
      append_json_char(out, c.code, bytes);
    }
    at += c.length;
  }
  const bool cut = at < text.size();
  if (cut) out += "\u2026";
  if (quotes) out.push_back('"');
  if (cut) {
    out += " (";
    out += std::to_string(text.size());
    out += " bytes)";
  }
}

std::string echo(std::string_view text, EchoForm form) {
  std::string out;
  append_echo(out, text, form);
  return out;
}

std::string debug_quote(std::string_view text) { return echo(text, EchoForm::debug_string); }

}  // namespace kivel::json
