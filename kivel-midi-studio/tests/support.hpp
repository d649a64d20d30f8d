/*
 * Test helpers that turn JSON text into values and back, and run a studio tool by name against a
 * song shared with the tool table.
 */
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "kivel/json/parse.hpp"
#include "kivel/json/write.hpp"
#include "kivel/midi_studio/midi_tools/mod.hpp"

namespace kivel::midi_studio::test {

inline json::Value J(std::string_view text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v) << text;
  // EXPECT_TRUE records the failure but lets the test run on, so a null value stands in instead of
  // dereferencing a failed parse.
  return v ? std::move(*v) : json::Value();
}

inline std::string T(const json::Value& v) { return json::to_text(v); }

// A song with the eleven per-song tools, one track named Untitled unless told otherwise.
struct SongTools {
  SongHandle song = std::make_shared<SharedSong>();
  SongToolTable table;

  explicit SongTools(std::string_view first_track = "Untitled") {
    song->song.tracks.push_back(midi::Track{std::string(first_track), {}, 0});
    // The registry gets the same handle, so copy() sees the edits tools make.
    table = midi_tool_registry(song);
  }

  ToolResult call(std::string_view tool, std::string_view arguments) const {
    const MidiTool* t = table.find(tool);
    EXPECT_NE(t, nullptr) << tool;
    if (t == nullptr) return std::unexpected(std::string("no tool"));
    return t->call(J(arguments));
  }
  // The text of a successful answer, or "error: {text}".
  std::string text(std::string_view tool, std::string_view arguments) const {
    auto r = call(tool, arguments);
    return r ? T(*r) : "error: " + r.error();
  }
  midi::Song copy() const {
    // The returned copy is built before the lock is released.
    std::lock_guard lock(song->mutex);
    return song->song;
  }
};

}  // namespace kivel::midi_studio::test
