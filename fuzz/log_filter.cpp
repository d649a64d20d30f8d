// `KIVEL_LOG` filters of any text: a filter that parses lets a level through for a target only
// when it lets every more severe one through, never lets `off` through, and lets nothing through
// that is more verbose than its most verbose directive; parsing ignores the letter case of levels.

#include <cctype>
#include <string>

#include "fuzz_check.hpp"
#include "kivel/observability/log.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kivel::observability;
  const std::string_view text = kivel::fuzz::as_text(data, size);
  const auto filter = LogFilter::parse(text);
  if (!filter) return 0;
  const Level verbose = filter->most_verbose();
  // The targets the filter names, a sub-target of each, and one it does not name.
  std::vector<std::string> targets = {"", "kivel", "zz-unnamed"};
  for (const auto& [target, level] : filter->targets) {
    targets.push_back(target);
    targets.push_back(target + "::sub");
  }
  for (const std::string& target : targets) {
    KIVEL_FUZZ_REQUIRE(!filter->enabled(Level::off, target));
    bool through = false;
    for (const Level l : {Level::trace, Level::debug, Level::info, Level::warn, Level::error}) {
      const bool on = filter->enabled(l, target);
      KIVEL_FUZZ_REQUIRE(!through || on);  // once a level passes, every more severe one does
      through = on;
      KIVEL_FUZZ_REQUIRE(!on || l >= verbose);
    }
  }
  // Level names in capitals parse to the same filter as in small letters.
  std::string upper(text);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::string lower(text);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (upper == lower || text.find('=') == std::string_view::npos) {
    const auto other = LogFilter::parse(text.find('=') == std::string_view::npos ? upper : lower);
    KIVEL_FUZZ_REQUIRE(other.has_value() && other->default_level == filter->default_level);
  }
  return 0;
}
