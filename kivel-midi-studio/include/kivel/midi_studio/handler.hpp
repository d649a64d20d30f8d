#pragma once
// The studio's answer to the bridge protocol: every open song is one instance of family `midi`.
// list_instances lists the songs in tab order; tools lists a song's table sorted by name; call
// runs one tool of a song. The set's lock is held only while the set is read, never while a tool
// runs (the studio tools take it themselves); the copied table handle keeps a song that is closed
// mid-call alive until the call returns.

#include <string_view>

#include "kivel/json/value.hpp"
#include "kivel/mcp_bridge/protocol.hpp"
#include "kivel/mcp_bridge/server.hpp"
#include "kivel/midi_studio/documents.hpp"

namespace kivel::midi_studio {

// The listing objects of every tool of the table, sorted by name.
json::Value song_tool_list(const SongToolTable& table);
// The named tool's answer, or "no such tool {}"; the tool takes the arguments over.
ToolResult call_song_tool(const SongToolTable& table, std::string_view name, json::Value arguments);

class StudioHandler {
public:
  explicit StudioHandler(DocumentSetHandle set) : set_(std::move(set)) {}

  // The reply's result or its error text. A call's arguments go on to the tool without a copy.
  [[nodiscard]] ToolResult handle(mcp_bridge::BridgeRequest request) const;
  // The handler in the server's form (ok or error reply values).
  [[nodiscard]] mcp_bridge::RequestHandler request_handler() const;

private:
  std::shared_ptr<const SongToolTable> tools_of(std::string_view song_id) const;
  DocumentSetHandle set_;
};

}  // namespace kivel::midi_studio
