#pragma once
// Client text shown inside a message (an error, a note, a log line): every writer of such texts
// goes through this routine, so that no input, however long or strange, makes a message long or
// breaks the line it stands on.
//
// At most kEchoChars characters of the text are shown, cut on a character boundary; a text that
// was cut ends with "…" and is followed by its full length: "abc…" (10485760 bytes). Bytes that are
// not UTF-8 show as U+FFFD. The shown part is escaped in one of two ways:
//   json   as inside a JSON string (\" \\ \n \t \uXXXX ...), so no control character survives;
//   debug  as error wordings quote texts (\" \\ \t \r \n \0, other invisible characters and
//          combining marks as \u{…} in lowercase hex); see debug_quote.

#include <cstddef>
#include <string>
#include <string_view>

namespace kivel::json {

inline constexpr std::size_t kEchoChars = 256;

enum class EchoForm : unsigned char {
  json_body,    // the escaped text alone, for wordings that bring their own quotes or none
  json_string,  // the same between double quotes
  debug_string  // the debug escaping between double quotes
};

void append_echo(std::string& out, std::string_view text, EchoForm form = EchoForm::json_body);

// append_echo into a new text.
[[nodiscard]] std::string echo(std::string_view text, EchoForm form = EchoForm::json_body);

}  // namespace kivel::json
