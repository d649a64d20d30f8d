// Texts an AI client reads: tool and argument descriptions. Generated once from the source text;
// edit them here only.
#pragma once
#include <string_view>

namespace kivel::mcp::texts {
// The "active" instance promised here is worked out by choose_target from RecentUse, among the
// instances that have the called tool, so wording and routing need to change together.
inline constexpr std::string_view kListInstancesDescription = "List the live kivel instances you can target ({id, name, family, summary}). `family` is \"effect\" (an audio host) or \"synth\" (an instrument) — use it to tell the two apart when both are loaded. Pass an `instance` id to any other tool to target a specific one; omit it to target the active (most recently used) instance.";
// Placed by add_instance_property on each instance tool whose schema can take it.
inline constexpr std::string_view kInstancePropertyDescription = "target instance id (default: the active one; see list_instances)";
// Ends in a space because the default URL is appended directly after it, followed by the closing
// text.
inline constexpr std::string_view kListenDescriptionOpening = "Ask an audio-understanding model about one or more audio clips. Accepts wav, flac, m4a, mp3, and ogg files, decoded to WAV in-process (no ffmpeg). Give each clip by `path` (a local file) OR `audio_b64` (base64 file contents), exactly one. Pass several clips when comparing (e.g. label reference + sample). Example: clips: [{ path: \"/tmp/reference.flac\", label: \"reference\" }, { path: \"/tmp/sample.m4a\", label: \"sample\" }]. Requires KIVEL_LISTEN_API_KEY or api_key in ~/.kivel/listen.toml; the service URL defaults to ";
// Begins with a space, since it continues the sentence straight after the URL.
inline constexpr std::string_view kListenDescriptionClosing = " and is overridable with KIVEL_LISTEN_URL or url in that file. Returns { answer, model, backend } — freeform text. No PASS/FAIL schema. Plugin-agnostic: works with no plugin loaded.";
// A full sentence without a trailing space: tools_list adds the space and a second sentence on
// loading the plug-in.
inline constexpr std::string_view kStatusDescriptionFirst = "No live kivel instance is reachable.";
inline constexpr std::string_view kAskForLess = "ask for less at once (graph_inspect with `sample_data: false` leaves embedded sample audio out)";
}  // namespace kivel::mcp::texts
