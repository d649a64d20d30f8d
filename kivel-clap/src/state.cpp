#include "kivel/clap/state.hpp"

#include <fmt/format.h>

#include "kivel/json/echo.hpp"
#include "kivel/json/json.hpp"

namespace kivel::clap {

std::string write_state_document(const StateDocument& doc) {
  std::size_t reserve = 64 + doc.params.size() * 32;
  for (const auto& [key, text] : doc.fields) reserve += key.size() + text.size() + 8;
  std::string out;
  out.reserve(reserve);
  json::TextWriter w(out);
  w.begin_object();
  w.key("version");
  w.string(doc.version);
  w.key("params");
  w.begin_object();
  for (const auto& [id, v] : doc.params) {
    w.key(id);
    w.f64(v);
  }
  w.end_object();
  w.key("fields");
  w.begin_object();
  for (const auto& [key, text] : doc.fields) {
    w.key(key);
    w.string(text);
  }
  w.end_object();
  w.end_object();
  return out;
}

std::expected<StateDocument, StateError> read_state_document(std::string_view text) {
  json::ParseLimits limits;
  limits.max_bytes = kMaxStateBytes;
  auto parsed = json::parse(text, limits);
  if (!parsed) return std::unexpected(StateError{fmt::format("state document: {}", parsed.error().message())});
  const json::Object* root = parsed->if_object();
  if (!root) return std::unexpected(StateError{"state document is not an object"});
  StateDocument doc;
  if (const json::Value* v = root->find("version")) {
    const std::string* s = v->if_string();
    if (!s) return std::unexpected(StateError{"state member \"version\" is not a text"});
    doc.version = *s;
  }
  if (const json::Value* v = root->find("params")) {
    const json::Object* params = v->if_object();
    if (!params) return std::unexpected(StateError{"state member \"params\" is not an object"});
    for (const auto& m : *params) {
      if (!m.value.is_number()) {
        return std::unexpected(StateError{fmt::format("state parameter \"{}\" is not a number", json::echo(m.key))});
      }
      doc.params.emplace(m.key, m.value.as_f64());
    }
  }
  if (const json::Value* v = root->find("fields")) {
    const json::Object* fields = v->if_object();
    if (!fields) return std::unexpected(StateError{"state member \"fields\" is not an object"});
    for (const auto& m : *fields) {
      const std::string* s = m.value.if_string();
      if (!s) return std::unexpected(StateError{fmt::format("state field \"{}\" is not a text", json::echo(m.key))});
      doc.fields.emplace(m.key, *s);
    }
  }
  return doc;
}

std::expected<std::string, StateError> read_stream(const ClapIStream* stream, std::size_t max_bytes) {
  if (!stream || !stream->read) return std::unexpected(StateError{"state stream cannot be read"});
  std::string out;
  char chunk[65536];
  for (;;) {
    const std::int64_t n = stream->read(stream, chunk, sizeof chunk);
    if (n < 0) return std::unexpected(StateError{"state stream read failed"});
    if (n == 0) break;
    const auto got = static_cast<std::size_t>(std::min<std::int64_t>(n, static_cast<std::int64_t>(sizeof chunk)));
    if (out.size() + got > max_bytes) {
      return std::unexpected(StateError{fmt::format("state stream is over {} bytes", max_bytes)});
    }
    out.append(chunk, got);
  }
  return out;
}

bool write_stream(const ClapOStream* stream, std::string_view bytes) {
  if (!stream || !stream->write) return false;
  std::size_t done = 0;
  while (done < bytes.size()) {
    const std::int64_t n = stream->write(stream, bytes.data() + done, bytes.size() - done);
    // A stream that takes nothing is stalled: stop rather than spin forever.
    if (n <= 0) return false;
    done += std::min<std::size_t>(static_cast<std::size_t>(n), bytes.size() - done);
  }
  return true;
}

}  // namespace kivel::clap
