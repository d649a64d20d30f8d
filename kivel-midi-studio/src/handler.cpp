#include "kivel/midi_studio/handler.hpp"

#include <utility>

#include <fmt/format.h>

#include "kivel/json/echo.hpp"

namespace kivel::midi_studio {

namespace mb = mcp_bridge;

json::Value song_tool_list(const SongToolTable& table) {
  json::Array out;
  out.reserve(table.size());
  // The table is ordered by name already (byte order), which is the listing's order.
  for (const auto& [name, tool] : table.tools()) out.push_back(tool_listing_entry(tool->definition()));
  return json::Value(std::move(out));
}

ToolResult call_song_tool(const SongToolTable& table, std::string_view name, json::Value arguments) {
  const MidiTool* tool = table.find(name);
  if (tool == nullptr) return std::unexpected(fmt::format("no such tool {}", json::echo(name)));
  return tool->call(std::move(arguments));
}

std::shared_ptr<const SongToolTable> StudioHandler::tools_of(std::string_view song_id) const {
  std::lock_guard lock(set_->mutex);
  for (const SongEntry& e : set_->entries) {
    if (e.song_id == song_id) return e.tools;
  }
  return nullptr;
}

namespace {

std::string no_such_song(std::string_view id) {
  return fmt::format("no such MIDI instance {} in this studio", json::echo(id));
}

}  // namespace

ToolResult StudioHandler::handle(mb::BridgeRequest request) const {
  if (std::holds_alternative<mb::BridgeRequest::ListInstances>(request.op)) {
    std::vector<mb::InstanceMeta> metas;
    std::lock_guard lock(set_->mutex);
    metas.reserve(set_->entries.size());
    for (const SongEntry& e : set_->entries) {
      std::uint64_t notes = 0;
      double bpm = 0;
      {
        std::lock_guard song_lock(e.song->mutex);
        notes = e.song->song.note_count();
        bpm = e.song->song.bpm;
      }
      metas.push_back({e.song_id, e.name, mb::InstanceFamily::midi, fmt::format("{} note(s) @ {:.0f} bpm", notes, bpm), 1});
    }
    return mb::to_value(metas);
  }
  if (const auto* tools = std::get_if<mb::BridgeRequest::Tools>(&request.op)) {
    auto table = tools_of(tools->instance);
    if (table == nullptr) return std::unexpected(no_such_song(tools->instance));
    return song_tool_list(*table);
  }
  auto& call = std::get<mb::BridgeRequest::Call>(request.op);
  auto table = tools_of(call.instance);
  if (table == nullptr) return std::unexpected(no_such_song(call.instance));
  return call_song_tool(*table, call.name, std::move(call.arguments));
}

mb::RequestHandler StudioHandler::request_handler() const {
  return [handler = *this](mb::BridgeRequest&& request) -> json::Value {
    auto r = handler.handle(std::move(request));
    return r ? mb::ok_reply(*r) : mb::error_reply(r.error());
  };
}

}  // namespace kivel::midi_studio
