/*
 * Holds a session's bytes behind a mutex and turns them into text and back as a JSON array of byte
 * values. Saving runs from serialize_fields through field_text to write_byte_array; loading runs
 * from deserialize_fields through read_byte_array to replace. The reader accepts the whole text or
 * nothing, so a rejected field leaves the blob as it was.
 */
#include "kivel/daw_shell_state/session_blob.hpp"

#include <algorithm>

namespace kivel::daw_shell_state {

std::string SessionBlob::copy() const {
    std::lock_guard lock(mutex_);
    return bytes_;
}

void SessionBlob::replace(std::string bytes, std::optional<std::string> instance_id) {
    std::string old;
    {
        // Bytes and id change under one lock, but copy() and known_instance_id() lock separately,
        // so a replace can fall between two such calls.
        std::lock_guard lock(mutex_);
        old.swap(bytes_);
        bytes_ = std::move(bytes);
        instance_id_ = std::move(instance_id);
    }
    // The old bytes are freed after the lock is released.
}

std::optional<std::string> SessionBlob::known_instance_id() const {
    std::lock_guard lock(mutex_);
    return instance_id_;
}

std::string SessionBlob::field_text() const {
    std::string out;
    out.reserve(128);
    std::lock_guard lock(mutex_);
    write_byte_array(bytes_, out);
    return out;
}

void write_byte_array(std::string_view bytes, std::string& out) {
    out.push_back('[');
    char digits[4];
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i > 0) out.push_back(',');
        // Without the unsigned char step a byte of 0xFF would turn negative where char is signed,
        // then into a huge unsigned.
        unsigned v = static_cast<unsigned char>(bytes[i]);
        int n = 0;
        // Digits come out lowest first: 207 is stored as 7, 0, 2 and written from the end. The
        // do-while gives 0 its one digit.
        do {
            digits[n++] = static_cast<char>('0' + v % 10);
            v /= 10;
        } while (v != 0);
        while (n > 0) out.push_back(digits[--n]);
    }
    out.push_back(']');
}

namespace {
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
}  // namespace

std::optional<std::string> read_byte_array(std::string_view text) {
    std::size_t i = 0;
    const auto skip = [&] {
        while (i < text.size() && is_space(text[i])) ++i;
    };
    skip();
    if (i >= text.size() || text[i] != '[') return std::nullopt;
    ++i;
    skip();
    std::string out;
    // Each value takes at least two characters of text ("0,").
    out.reserve(std::min(text.size() / 2, kMaxSessionBytes));
    if (i < text.size() && text[i] == ']') {
        ++i;
    } else {
        for (;;) {
            // A JSON integer: no sign, no leading zero, no fraction or exponent.
            if (i >= text.size() || text[i] < '0' || text[i] > '9') return std::nullopt;
            unsigned v = 0;
            const std::size_t start = i;
            while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
                v = v * 10 + static_cast<unsigned>(text[i] - '0');
                // Checked per digit, so v stays at or below 2559 and a long run of digits can't
                // overflow it.
                if (v > 255) return std::nullopt;
                ++i;
            }
            if (text[start] == '0' && i - start > 1) return std::nullopt;
            if (i < text.size() && (text[i] == '.' || text[i] == 'e' || text[i] == 'E')) return std::nullopt;
            // Exactly kMaxSessionBytes values pass; one more fails the whole text.
            if (out.size() >= kMaxSessionBytes) return std::nullopt;
            out.push_back(static_cast<char>(v));
            skip();
            if (i >= text.size()) return std::nullopt;
            if (text[i] == ']') {
                ++i;
                break;
            }
            if (text[i] != ',') return std::nullopt;
            ++i;
            // The loop now demands a digit, so "[1,]" is rejected.
            skip();
        }
    }
    skip();
    if (i != text.size()) return std::nullopt;
    return out;
}

std::map<std::string, std::string> serialize_fields(const SessionBlob& blob) {
    std::map<std::string, std::string> out;
    out.emplace(std::string(kSessionFieldKey), blob.field_text());
    return out;
}

void deserialize_fields(SessionBlob& blob, const std::map<std::string, std::string>& fields) {
    const auto it = fields.find(std::string(kSessionFieldKey));
    if (it == fields.end()) return;
    if (auto bytes = read_byte_array(it->second)) blob.replace(std::move(*bytes));
}

}  // namespace kivel::daw_shell_state
