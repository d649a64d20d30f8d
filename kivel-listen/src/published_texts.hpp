// Texts an AI client reads: the listen tool's schema descriptions and its not-configured
// message. Generated once from the source text; edit them here only.
#pragma once
#include <string_view>

namespace kivel::listen::texts {
// input_schema sends this as the top-level description, so the bracketed names reach the client as
// plain text and are not resolved as links.
inline constexpr std::string_view kInputDescription = "The MCP `listen_audio` tool input — the single typed source for BOTH the tool's advertised JSON schema ([`input_schema`]) and its parsing. Callers deserialize it straight from the tool arguments, then [`Self::into_request`] loads each clip's bytes into a [`ListenRequest`]. This is why the broker's `listen_audio` handler has no hand-written schema and no `.get().and_then()` field-pulling: schema and parser can't drift because they're one type.";
inline constexpr std::string_view kQueryDescription = "The question or rubric to ask about the clip(s).";
inline constexpr std::string_view kClipsDescription = "One or more WAV clips. Pass several to compare (e.g. reference + sample).";
inline constexpr std::string_view kModelDescription = "Model override.";
// into_request enforces the choice between the two sources; the schema has no keyword for it.
inline constexpr std::string_view kClipDescription = "One clip in a [`ListenInput`]: an audio file given by `path` XOR `audio_b64`. Any supported container works (wav / flac / m4a / mp3 / ogg) — it's decoded to WAV in-process.";
// "Audio N" has to match the format string in into_request, where N is the clip's position counted
// from 1. A blank label gets the same default.
inline constexpr std::string_view kLabelDescription = "Display label (e.g. \"reference\"). Defaults to \"Audio N\" when omitted.";
inline constexpr std::string_view kPathDescription = "Path to an audio file on the local machine (wav / flac / m4a / mp3 / ogg).";
// read_clip accepts the older name, but the schema's properties do not list it, so a client learns
// of it from this sentence.
inline constexpr std::string_view kAudioB64Description = "Standard-base64 audio bytes, any supported format — an alternative to `path`. (Accepts the legacy field name `wav_b64` too.)";
// The trailing space is needed, because not_configured_text appends the URL directly.
inline constexpr std::string_view kNotConfiguredOpening = "listen is not configured: set KIVEL_LISTEN_API_KEY, or configure api_key in ~/.kivel/listen.toml. The service URL defaults to ";
// Follows the URL without a separator, so it has to begin with its own punctuation.
inline constexpr std::string_view kNotConfiguredClosing = "; override it with KIVEL_LISTEN_URL or url in the same file.";
}  // namespace kivel::listen::texts
