/*
 * Renders ids, sources, names and numbers as text for people to read. The id form, such as n7,
 * also serves the error messages built in the graph reader and the leaf views.
 */
#include "kivel/node_graph/ids.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include "kivel/json/error.hpp"

namespace kivel::node_graph {

std::string to_string(NodeId id) { return fmt::format("n{}", id.value); }

std::string to_string(const Source& source) {
    return source.node ? to_string(*source.node) : std::string("the graph input");
}

std::string quoted(std::string_view text) { return json::debug_quote(text); }

std::string ArgName::debug() const { return "ArgName(" + quoted(value) + ")"; }
std::string PortName::debug() const { return "PortName(" + quoted(value) + ")"; }

std::string format_number(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    // Without a format argument, to_chars writes the shortest text that reads back as the same
    // double, which fits well within 64 characters.
    char buf[64];
    const auto res = std::to_chars(buf, buf + sizeof buf, value);
    std::string text(buf, res.ptr);
    const auto e = text.find('e');
    if (e == std::string::npos) return text;
    // Expand d.ddde±x into plain positional digits.
    std::string mantissa = text.substr(0, e);
    // atoi accepts the sign, so e-07 gives -7.
    const int exponent = std::atoi(text.c_str() + e + 1);
    std::string sign;
    if (!mantissa.empty() && mantissa[0] == '-') {
        sign = "-";
        mantissa.erase(0, 1);
    }
    std::string digits;
    int point = 0;  // digits before the decimal point in `mantissa`
    bool seen_point = false;
    for (const char c : mantissa) {
        if (c == '.') {
            seen_point = true;
            continue;
        }
        digits += c;
        if (!seen_point) ++point;
    }
    // Moves the decimal point by the exponent. For 1.5e-07 the digits are 15 and point goes from 1
    // to -6, which gives 0.00000015 below.
    point += exponent;
    // Huge and tiny magnitudes keep the shortest form's exponent (as JavaScript prints them), so a
    // text never carries hundreds of digits.
    if (point > 24 || point < -12) return text;
    std::string out;
    if (point <= 0) {
        out = "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
    } else if (static_cast<std::size_t>(point) >= digits.size()) {
        // The point lies at or past the last digit, so zeros fill the gap: 1e+22 has point 23 and
        // gets 22 zeros.
        out = digits + std::string(static_cast<std::size_t>(point) - digits.size(), '0');
    } else {
        out = digits.substr(0, static_cast<std::size_t>(point)) + "." +
              digits.substr(static_cast<std::size_t>(point));
    }
    return sign + out;
}

}  // namespace kivel::node_graph
