#pragma once
// The description texts of the graph tools' input schemas (graph_input_texts.cpp).

#include <array>
#include <string_view>

#include "kivel/schema/texts.hpp"

namespace kivel::frontier_builder::graph_input_texts {

using Text = schema::DocText;

extern const std::array<Text, 58> kGraphInputTexts;

// The text under `key`; empty when there is none.
inline std::string_view text(std::string_view key) { return schema::find_doc_text(kGraphInputTexts, key); }

}  // namespace kivel::frontier_builder::graph_input_texts
