#pragma once
// The persisted session field: the session document's bytes held for the host project, and
// their text form there, a JSON array of the byte values ("[123,34,...]", "[]" when empty).
//
// Threads: the holder's mutex serialises the host's save and load threads and the session's
// persist steps; each holds it only to copy bytes in or out, or to write them as array text.

#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace kivel::daw_shell_state {

// The key of the field in the host's saved state.
inline constexpr std::string_view kSessionFieldKey = "kivel_session_v1";
// Session bytes a field text may carry (its text is at most four times as long).
inline constexpr std::size_t kMaxSessionBytes = std::size_t{64} << 20;

class SessionBlob {
public:
    [[nodiscard]] std::string copy() const;
    // Replaces the bytes; `instance_id`, when given, is the bridge id those bytes hold, kept so
    // that the next persist need not read the whole document back for it.
    void replace(std::string bytes, std::optional<std::string> instance_id = std::nullopt);
    // The id that the last replacement said the bytes hold, if it said.
    [[nodiscard]] std::optional<std::string> known_instance_id() const;
    // The field text of the bytes, written under the lock.
    [[nodiscard]] std::string field_text() const;

private:
    mutable std::mutex mutex_;
    std::string bytes_;
    std::optional<std::string> instance_id_;
};

// Appends "[" the byte values "," separated "]".
void write_byte_array(std::string_view bytes, std::string& out);
// A JSON array of integers 0..255 (whitespace around tokens allowed, nothing after "]"), at most
// kMaxSessionBytes of them; none for any other text.
std::optional<std::string> read_byte_array(std::string_view text);

// The framework's persisted-field hooks: the one entry kSessionFieldKey, and its restore (a text
// that does not read leaves the holder as it was; other keys are ignored).
std::map<std::string, std::string> serialize_fields(const SessionBlob& blob);
void deserialize_fields(SessionBlob& blob, const std::map<std::string, std::string>& fields);

}  // namespace kivel::daw_shell_state
