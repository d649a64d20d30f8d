#include "kivel/daw_shell_state/presets.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "kivel/json/echo.hpp"
#include "kivel/json/parse.hpp"
#include "kivel/json/unicode.hpp"
#include "kivel/platform/platform.hpp"

namespace kivel::daw_shell_state {

namespace {

std::string errno_text(int code) { return std::error_code(code, std::generic_category()).message(); }

PresetError error(PresetError::Kind kind, std::string path, std::string detail) {
    PresetError e;
    e.kind = kind;
    e.path = std::move(path);
    e.detail = std::move(detail);
    return e;
}

std::string preset_path(const std::string& folder, std::string_view stem, PresetKind kind) {
    return (std::filesystem::path(folder) / fmt::format("{}.{}", stem, preset_extension(kind))).string();
}

PresetKind kind_of(const KivelSessionStateV1& document) {
    return document.kivel.synth ? PresetKind::instrument : PresetKind::effect;
}

// The extension and stem of a file name as paths split them: after the last dot, unless that
// dot starts the name (".ksy" has none).
bool split_name(std::string_view file_name, std::string_view& stem, std::string_view& extension) {
    const std::size_t dot = file_name.rfind('.');
    if (dot == std::string_view::npos || dot == 0 || file_name == "..") return false;
    stem = file_name.substr(0, dot);
    extension = file_name.substr(dot + 1);
    return true;
}

}  // namespace

std::string_view preset_extension(PresetKind kind) { return kind == PresetKind::instrument ? "ksy" : "kfx"; }

std::string_view preset_kind_word(PresetKind kind) { return kind == PresetKind::instrument ? "synth" : "effect"; }

std::string PresetError::message() const {
    switch (kind) {
        case Kind::EmptyName:
            return "preset name is empty";
        case Kind::NotFound:
            return fmt::format("preset {} not found", json::echo(path));
        case Kind::KindMismatch:
            return fmt::format("preset {} is a {} patch, not {}", json::echo(name), preset_kind_word(found), preset_kind_word(expected));
        case Kind::Read:
            return fmt::format("failed to read {}: {}", json::echo(path), detail);
        case Kind::Write:
            return fmt::format("failed to write {}: {}", json::echo(path), detail);
        case Kind::Corrupt:
            return fmt::format("corrupt preset: {}", detail);
    }
    return "preset error";
}

std::string user_preset_dir() {
    const std::string home = platform::home_folder().value_or(".");
    return platform::absolute_path((std::filesystem::path(home) / "Documents/Vornel/Presets").string());
}

std::string sanitize_preset_name(std::string_view trimmed) {
    std::string out;
    out.reserve(trimmed.size());
    for (std::size_t at = 0; at < trimmed.size();) {
        const json::Utf8Char c = json::decode_utf8(trimmed, at);
        const bool keep = c.valid && (json::is_alphanumeric(c.code) || c.code == U' ' || c.code == U'-' || c.code == U'_');
        if (keep) {
            out.append(trimmed.substr(at, c.length));
        } else {
            out.push_back('_');
        }
        at += c.length;
    }
    return out;
}

void remove_stale_preset_temps(const std::string& folder) {
    for (const PresetKind kind : {PresetKind::instrument, PresetKind::effect}) {
        (void)platform::remove_stale_temps(folder, fmt::format("{}.tmp", preset_extension(kind)));
    }
}

std::expected<SavedPreset, PresetError> save_session_preset(const std::string& folder, LiveSessionHandles& handles,
                                                            std::string_view name) {
    const std::string_view trimmed = json::trim_unicode_space(name);
    if (trimmed.empty()) return std::unexpected(PresetError{});
    const std::string stem = sanitize_preset_name(trimmed);
    if (!handles.live || !handles.params) {
        return std::unexpected(error(PresetError::Kind::Write, preset_path(folder, stem, PresetKind::effect),
                                     "the instance has no live session"));
    }

    std::expected<SavedPreset, PresetError> result = std::unexpected(PresetError{});
    // Under the live state's lock: the document is one live spec, and a concurrent commit or save
    // waits until the file is written.
    handles.live->with_spec([&](const spec::KivelSpec& spec) {
        const KivelSessionStateV1 document = Session::snapshot_state(*handles.params, spec);
        const PresetKind kind = kind_of(document);
        const std::string path = preset_path(folder, stem, kind);
        if (auto made = platform::create_folders(folder); !made) {
            result = std::unexpected(error(PresetError::Kind::Write, path, made.error().message()));
            return;
        }
        auto text = session_to_json(document);
        if (!text) {
            result = std::unexpected(error(PresetError::Kind::Corrupt, {}, text.error().message()));
            return;
        }
        struct stat st{};
        const bool replaced = ::stat(path.c_str(), &st) == 0;
        const std::string suffix = fmt::format("{}.tmp", preset_extension(kind));
        if (auto written = platform::atomic_replace(path, *text, suffix); !written) {
            result = std::unexpected(error(PresetError::Kind::Write, path, written.error().message()));
            return;
        }
        result = SavedPreset{path, stem, kind == PresetKind::instrument, replaced};
    });
    return result;
}

std::expected<KivelSessionStateV1, PresetError> load_preset(const std::string& folder, PresetKind expected,
                                                            std::string_view name) {
    const std::string_view trimmed = json::trim_unicode_space(name);
    if (trimmed.empty()) return std::unexpected(PresetError{});
    const std::string stem = sanitize_preset_name(trimmed);
    const std::string path = preset_path(folder, stem, expected);

    // The JSON reader's own bound, checked before reading so a huge file is never loaded.
    auto bytes = platform::read_checked_file(path, json::kMaxDocumentBytes);
    if (!bytes) {
        const platform::ReadError& e = bytes.error();
        switch (e.kind) {
            case platform::ReadErrorKind::open_failed:
                if (e.code == ENOENT) return std::unexpected(error(PresetError::Kind::NotFound, path, {}));
                return std::unexpected(error(PresetError::Kind::Read, path, errno_text(e.code)));
            case platform::ReadErrorKind::not_regular_file:
                return std::unexpected(error(PresetError::Kind::Read, path, "not a regular file"));
            case platform::ReadErrorKind::too_large:
                return std::unexpected(error(PresetError::Kind::Read, path,
                                             fmt::format("the file is {} bytes, over the limit of {} bytes", e.size,
                                                         json::kMaxDocumentBytes)));
            case platform::ReadErrorKind::read_failed:
                return std::unexpected(error(PresetError::Kind::Read, path, errno_text(e.code)));
            case platform::ReadErrorKind::foreign_owner: break;
        }
        return std::unexpected(error(PresetError::Kind::Read, path, e.message()));
    }

    auto document = session_from_json(*bytes);
    if (!document) return std::unexpected(error(PresetError::Kind::Corrupt, {}, document.error().message()));
    if (const PresetKind found = kind_of(*document); found != expected) {
        PresetError e;
        e.kind = PresetError::Kind::KindMismatch;
        e.name = stem;
        e.expected = expected;
        e.found = found;
        return std::unexpected(std::move(e));
    }
    return std::move(*document);
}

std::vector<std::string> list_user_presets(const std::string& folder, PresetKind kind) {
    struct Entry {
        std::int64_t time_ms;
        std::string name;
    };
    std::vector<Entry> entries;
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return {};
    const int dir_fd = ::dirfd(dir);
    const std::string_view wanted = preset_extension(kind);
    while (const dirent* d = ::readdir(dir)) {
        std::string_view stem;
        std::string_view extension;
        if (!split_name(d->d_name, stem, extension) || extension != wanted || !json::is_valid_utf8(stem)) continue;
        struct stat st{};
        // The entry's own time (a link's, not its target's); an entry gone since the listing is skipped.
        if (::fstatat(dir_fd, d->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        const std::int64_t ms = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
        entries.push_back({std::max<std::int64_t>(ms, 0), std::string(stem)});
    }
    ::closedir(dir);
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        if (a.time_ms != b.time_ms) return a.time_ms > b.time_ms;
        return a.name < b.name;
    });
    std::vector<std::string> names;
    names.reserve(entries.size());
    for (Entry& e : entries) names.push_back(std::move(e.name));
    return names;
}

}  // namespace kivel::daw_shell_state
