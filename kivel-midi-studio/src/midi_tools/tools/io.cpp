// The MIDI file tools: export_mid writes the song as a format 1 file, import_mid replaces the
// song with a file's content.
//
// Both take a path from the client. Export writes only names ending in .mid or .midi, replaces an
// existing file only when it is a Standard MIDI File (so no other file can be overwritten through
// it), and writes through an atomic replace; its default folder <temp>/kivel-studio must be a
// private folder of this user. Import reads through the checked reader: a regular file of at most
// 16 MiB, opened without blocking.
#include "kivel/midi_studio/midi_tools/tools/io.hpp"

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <system_error>

#include <fmt/format.h>

#include "kivel/midi/song_file.hpp"
#include "kivel/midi_studio/midi_tools/tools/input.hpp"
#include "kivel/platform/platform.hpp"
#include "kivel/platform/secure.hpp"
#include "kivel/schema/tool_input.hpp"
#include "midi_tools/tool_kit.hpp"
#include "published_texts.hpp"

namespace kivel::midi_studio {

namespace {

constexpr json::Field<ExportMidInput> kExportFields[] = {json::field<&ExportMidInput::path>("path").optional()};
constexpr json::Record<ExportMidInput> kExportRecord{"ExportMidInput", kExportFields};
constexpr json::Field<ImportMidInput> kImportFields[] = {json::field<&ImportMidInput::path>("path")};
constexpr json::Record<ImportMidInput> kImportRecord{"ImportMidInput", kImportFields};

json::Value export_body(schema::Generator&) {
  json::Value s = schema::object_schema({}, false);
  schema::add_optional_property(s, "path", true, false, described_optional(schema::string_schema(), texts::kExportMidInputPath));
  return s;
}
json::Value import_body(schema::Generator&) {
  json::Value s = schema::object_schema({}, false);
  schema::add_required_property(s, "path", false, false, described(schema::string_schema(), texts::kImportMidInputPath));
  return s;
}

constexpr schema::TypeInfo kExportType{"ExportMidInput", "kivel::midi_studio::ExportMidInput",
                                       schema::TypeInfo::Kind::named, &export_body};
constexpr schema::TypeInfo kImportType{"ImportMidInput", "kivel::midi_studio::ImportMidInput",
                                       schema::TypeInfo::Kind::named, &import_body};

std::string system_text(int code) { return std::error_code(code, std::generic_category()).message(); }

bool ends_with_midi_suffix(std::string_view path) {
  auto ends_with = [&](std::string_view suffix) {
    if (path.size() < suffix.size()) return false;
    const std::string_view tail = path.substr(path.size() - suffix.size());
    return std::equal(tail.begin(), tail.end(), suffix.begin(),
                      [](char a, char b) { return (a >= 'A' && a <= 'Z' ? a + 32 : a) == b; });
  };
  // The last component must be more than the suffix alone.
  const std::size_t slash = path.rfind('/');
  const std::string_view base = slash == std::string_view::npos ? path : path.substr(slash + 1);
  return (ends_with(".mid") && base.size() > 4) || (ends_with(".midi") && base.size() > 5);
}

// Whether writing `target` may go ahead: absent, or a regular Standard MIDI File.
std::expected<void, std::string> may_replace(const std::string& target) {
  auto existing = platform::read_checked_file(target, kMaxMidiFileBytes);
  if (!existing) {
    const platform::ReadError& e = existing.error();
    if (e.kind == platform::ReadErrorKind::open_failed && e.code == ENOENT) return {};
    if (e.kind == platform::ReadErrorKind::not_regular_file || e.kind == platform::ReadErrorKind::too_large) {
      return std::unexpected(std::string("not replacing a file that is not a Standard MIDI File"));
    }
    return std::unexpected(system_text(e.code));
  }
  if (existing->substr(0, 4) != "MThd") {
    return std::unexpected(std::string("not replacing a file that is not a Standard MIDI File"));
  }
  return {};
}

ToolResult export_mid(SharedSong& song, json::Value&& arguments) {
  auto in = parse_tool_input<ExportMidInput>(std::move(arguments), "export_mid");
  if (!in) return std::unexpected(std::move(in.error()));
  const bool default_path = !in->path.has_value();
  const std::string folder_default = platform::temp_folder() + "/kivel-studio";
  const std::string target = default_path ? folder_default + "/song.mid" : *in->path;
  // A relative path would land in whatever folder the studio happened to start in.
  if (target.empty() || target.front() != '/') {
    return std::unexpected(fmt::format("could not write {}: not an absolute path", target));
  }
  if (!ends_with_midi_suffix(target)) {
    return std::unexpected(fmt::format("could not write {}: the file name must end in .mid or .midi", target));
  }
  std::string bytes;
  std::uint64_t notes = 0;
  {
    std::lock_guard lock(song.mutex);
    auto written = midi::write_smf(song.song);
    if (!written) return std::unexpected(fmt::format("could not write {}: {}", target, midi::message(written.error())));
    bytes = std::move(*written);
    notes = song.song.note_count();
  }
  if (default_path) {
    if (auto made = platform::ensure_private_folder(folder_default); !made) {
      return std::unexpected(fmt::format("could not create {}: {}", folder_default, made.error().message()));
    }
  } else if (const std::size_t slash = target.rfind('/'); slash != std::string::npos && slash > 0) {
    const std::string folder = target.substr(0, slash);
    if (auto made = platform::create_folders(folder); !made) {
      return std::unexpected(fmt::format("could not create {}: {}", folder, system_text(made.error().code)));
    }
  }
  if (auto ok = may_replace(target); !ok) return std::unexpected(fmt::format("could not write {}: {}", target, ok.error()));
  if (auto done = platform::atomic_replace(target, bytes, "mid.tmp"); !done) {
    return std::unexpected(fmt::format("could not write {}: {}", target, system_text(done.error().code)));
  }
  return json::Value(json::Object{{"bytes", json::Value(static_cast<std::uint64_t>(bytes.size()))},
                                  {"notes", json::Value(notes)},
                                  {"path", json::Value(target)}});
}

std::string read_reason(const platform::ReadError& e) {
  switch (e.kind) {
    case platform::ReadErrorKind::not_regular_file: return "not a regular file";
    case platform::ReadErrorKind::too_large:
      return fmt::format("the file is over the limit of {} bytes", kMaxMidiFileBytes);
    case platform::ReadErrorKind::open_failed:
    case platform::ReadErrorKind::read_failed:
    case platform::ReadErrorKind::foreign_owner: break;
  }
  return system_text(e.code);
}

ToolResult import_mid(SharedSong& song, json::Value&& arguments) {
  auto in = parse_tool_input<ImportMidInput>(std::move(arguments), "import_mid");
  if (!in) return std::unexpected(std::move(in.error()));
  auto bytes = platform::read_checked_file(in->path, kMaxMidiFileBytes);
  if (!bytes) return std::unexpected(fmt::format("could not read {}: {}", in->path, read_reason(bytes.error())));
  auto read = midi::read_smf(*bytes);
  if (!read) return std::unexpected(fmt::format("not a valid .mid: {}", read.error().message()));
  midi::Song& fresh = *read;
  // Bounds that keep every later edit and export of the song within its limits.
  if (fresh.tracks.size() > 65'534) {
    return std::unexpected(fmt::format("could not import {}: the file holds {} note tracks, more than a song holds (65534)",
                                       in->path, fresh.tracks.size()));
  }
  if (fresh.note_count() > kMaxNotesPerSong) {
    return std::unexpected(fmt::format("could not import {}: the file holds {} notes, more than a song holds ({})", in->path,
                                       fresh.note_count(), kMaxNotesPerSong));
  }
  if (fresh.end_tick() > midi::kMaxTick) {
    return std::unexpected(fmt::format("could not import {}: its notes end past tick {}", in->path, midi::kMaxTick));
  }
  std::lock_guard lock(song.mutex);
  song.song = std::move(fresh);
  song.changed();
  return song_summary(song.song, song.digest());
}

}  // namespace

const json::Record<ExportMidInput>& ExportMidInput::record() { return kExportRecord; }
const schema::TypeInfo& ExportMidInput::schema_type() { return kExportType; }
const json::Record<ImportMidInput>& ImportMidInput::record() { return kImportRecord; }
const schema::TypeInfo& ImportMidInput::schema_type() { return kImportType; }

const SongToolOps kExportMidOps{"export_mid", texts::kExportMidDescription, &schema_of<ExportMidInput>, &export_mid};
const SongToolOps kImportMidOps{"import_mid", texts::kImportMidDescription, &schema_of<ImportMidInput>, &import_mid};

}  // namespace kivel::midi_studio
