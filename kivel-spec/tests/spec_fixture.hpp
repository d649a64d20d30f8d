#pragma once
// Helpers of the spec tests: records are read from JSON text (parsed first,
// so each case stays a readable line) and written back as compact text.

#include <gtest/gtest.h>

#include <span>
#include <string>
#include <string_view>

#include "kivel/json/parse.hpp"
#include "kivel/json/write.hpp"
#include "kivel/spec/macro_plan.hpp"
#include "kivel/spec/spec_json.hpp"

namespace kivel::spec::testing {

inline json::Value value_of(std::string_view text) {
    auto v = json::parse(text);
    EXPECT_TRUE(v.has_value()) << text << "\n" << (v ? "" : v.error().message());
    return v ? std::move(*v) : json::Value();
}

template <class T>
json::Result<T> read_text(std::string_view text) {
    return json::read_as<T>(value_of(text));
}

// "ok", or the reader's message.
template <class T>
std::string outcome(std::string_view text) {
    auto r = read_text<T>(text);
    return r ? std::string("ok") : r.error().message();
}

template <class T>
T read_ok(std::string_view text) {
    auto r = read_text<T>(text);
    EXPECT_TRUE(r.has_value()) << text << "\n" << (r ? "" : r.error().message());
    return r ? std::move(*r) : T{};
}

template <class T>
std::string text_of(const T& record) {
    return json::to_text(to_value(record));
}

// One reading case: a reader (outcome<T> or the like), a text and the outcome.
struct Case {
    std::string (*read)(std::string_view);
    std::string_view text;
    std::string_view outcome;
};

inline void run(std::span<const Case> cases) {
    for (const Case& c : cases) EXPECT_EQ(c.read(c.text), c.outcome) << c.text;
}

// Text written by hand, normalised through the parser (keys sorted).
inline std::string canonical(std::string_view text) { return json::to_text(value_of(text)); }

}  // namespace kivel::spec::testing
