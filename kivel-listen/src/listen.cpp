/*
 * Turns a listen tool call into one HTTP POST and the service's reply into an answer.
 * read_listen_input parses the JSON arguments into a ListenInput, into_request loads the clips and
 * converts them to WAV, and run_listen_audio checks the result and hands it to hosted_listen. That
 * function takes the URL and key from hosted_config, gets the target from listen_endpoint and the
 * JSON from hosted_request_body, then passes the reply to read_hosted_response. Failures travel
 * back as error values, and the first one ends the call. input_schema lists the argument fields
 * separately from the parser, so a change to one needs the same change in the other.
 */
#include "kivel/listen/listen.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <mutex>

#include <fmt/format.h>

#include "kivel/json/echo.hpp"
#include "kivel/json/base64.hpp"
#include "kivel/json/parse.hpp"
#include "kivel/json/unicode.hpp"
#include "kivel/json/write.hpp"
#include "kivel/listen/config.hpp"
#include "kivel/mcp_bridge/protocol.hpp"
#include "kivel/platform/platform.hpp"
#include "published_texts.hpp"

namespace kivel::listen {
namespace {

using json::Value;

// An absent field and an explicit null both give an empty optional. An empty string stays a
// present value, which matters to into_request when it counts `path` and `audio_b64`.
json::Result<std::optional<std::string>> optional_text(const Value* v) {
  if (v == nullptr || v->is_null()) return std::optional<std::string>();
  if (const std::string* s = v->if_string()) return std::optional<std::string>(*s);
  return std::unexpected(json::invalid_type(*v, "a string"));
}

// Reads a clip from an object or from a positional array in the order label, path, audio. Unknown
// object keys are ignored. Whether exactly one audio source was given is left to into_request.
json::Result<ClipInput> read_clip(const Value& v) {
  ClipInput clip;
  if (const json::Object* o = v.if_object()) {
    const Value* audio = o->find("audio_b64");
    const Value* legacy = o->find("wav_b64");
    // Both names fill the same slot, so giving the two together counts as a duplicate rather than
    // letting one silently win.
    if (audio != nullptr && legacy != nullptr) return std::unexpected(json::duplicate_field("audio_b64"));
    const Value* fields[] = {o->find("label"), o->find("path"), audio != nullptr ? audio : legacy};
    // fields and slots are paired by index, so the two lists must keep the same order.
    std::optional<std::string>* slots[] = {&clip.label, &clip.path, &clip.audio_b64};
    for (std::size_t i = 0; i < 3; ++i) {
      auto t = optional_text(fields[i]);
      if (!t) return std::unexpected(t.error());
      *slots[i] = std::move(*t);
    }
    return clip;
  }
  if (const json::Array* a = v.if_array()) {
    // A shorter array leaves the trailing fields empty: ["a", "x.wav"] sets label and path. An
    // empty array parses too, and into_request then rejects the clip for having no audio source.
    if (a->size() > 3) return std::unexpected(json::invalid_length(a->size(), "fewer elements in array"));
    std::optional<std::string>* slots[] = {&clip.label, &clip.path, &clip.audio_b64};
    for (std::size_t i = 0; i < a->size(); ++i) {
      auto t = optional_text(&(*a)[i]);
      if (!t) return std::unexpected(t.error());
      *slots[i] = std::move(*t);
    }
    return clip;
  }
  return std::unexpected(json::invalid_type(v, "struct ClipInput"));
}

// Shared by the object and array forms; a null pointer means the field was absent. Fields are
// checked in the order query, clips, model, which decides the error reported when several are bad.
json::Result<ListenInput> read_parts(const Value* query, const Value* clips, const Value* model) {
  ListenInput input;
  if (query == nullptr) return std::unexpected(json::missing_field("query"));
  const std::string* q = query->if_string();
  if (q == nullptr) return std::unexpected(json::invalid_type(*query, "a string"));
  input.query = *q;
  if (clips == nullptr) return std::unexpected(json::missing_field("clips"));
  const json::Array* list = clips->if_array();
  if (list == nullptr) return std::unexpected(json::invalid_type(*clips, "a sequence"));
  // The cap keeps a very long list from reserving memory in proportion to its length up front. The
  // loop still reads the whole list, so into_request can report the real clip count.
  input.clips.reserve(std::min<std::size_t>(list->size(), kMaxClips + 1));
  for (const Value& c : *list) {
    auto clip = read_clip(c);
    if (!clip) return std::unexpected(clip.error());
    input.clips.push_back(std::move(*clip));
  }
  auto m = optional_text(model);
  if (!m) return std::unexpected(m.error());
  input.model = std::move(*m);
  return input;
}

// The type pair of string and null mirrors what optional_text accepts.
Value nullable_string(std::string_view description) {
  json::Object o;
  o.insert("description", Value(description));
  o.insert("default", Value());
  o.insert("type", Value(json::Array{Value("string"), Value("null")}));
  return Value(std::move(o));
}

// Bytes 4 to 7 hold the RIFF size and are not compared. The length test has to come first, since
// the comparisons read up to byte 11.
bool is_wav(std::span<const std::uint8_t> b) {
  return b.size() >= 12 && std::equal(b.begin(), b.begin() + 4, "RIFF") && std::equal(b.begin() + 8, b.begin() + 12, "WAVE");
}

// Returns nullopt when the clip passes. The limit applies to the WAV data, not to the source file,
// and a clip of exactly kMaxClipBytes is accepted.
std::optional<ListenError> check_clip(const std::string& label, std::span<const std::uint8_t> wav) {
  if (!is_wav(wav)) return ListenError{fmt::format("clip {} is not a WAV (RIFF/WAVE)", json::echo(label))};
  if (wav.size() > kMaxClipBytes) {
    return ListenError{fmt::format("clip {} is {} bytes; max is {}", json::echo(label), wav.size(), kMaxClipBytes)};
  }
  return std::nullopt;
}

std::string not_configured_text() {
  return fmt::format("{}{}{}", texts::kNotConfiguredOpening, mcp_bridge::kDefaultListenUrl, texts::kNotConfiguredClosing);
}

// The host as the URL text writes it (userinfo and port dropped), before any resolver or URL
// parser rewrites it: "127.1" must not pass as 127.0.0.1, nor "127.x.example" as an address.
std::string_view written_host(std::string_view url) {
  // Without "://" the result is empty, which loopback_host refuses.
  const std::size_t scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return {};
  std::string_view rest = url.substr(scheme_end + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (const std::size_t at = rest.rfind('@'); at != std::string_view::npos) rest = rest.substr(at + 1);
  // An IPv6 literal contains colons, so it ends at the bracket: "[::1]:8080" gives "[::1]". With
  // no closing bracket, npos + 1 wraps to 0 and the result is empty.
  if (rest.starts_with('[')) return rest.substr(0, rest.find(']') + 1);
  return rest.substr(0, rest.find(':'));
}

// 127.0.0.0/8 in canonical dotted form: four decimal parts of 0-255 without leading zeros.
bool canonical_loopback_ipv4(std::string_view host) {
  int parts = 0;
  int first = -1;
  while (true) {
    const std::size_t dot = host.find('.');
    const std::string_view part = host.substr(0, dot);
    // At most three digits keeps value at 999 or below, so the sum cannot overflow. The empty-part
    // test also refuses a trailing dot, as "127.0.0.1." leaves an empty part for the next pass.
    if (part.empty() || part.size() > 3 || (part.size() > 1 && part[0] == '0')) return false;
    int value = 0;
    for (const char c : part) {
      if (c < '0' || c > '9') return false;
      value = value * 10 + (c - '0');
    }
    if (value > 255) return false;
    if (first < 0) first = value;
    ++parts;
    if (dot == std::string_view::npos) break;
    host.remove_prefix(dot + 1);
  }
  return parts == 4 && first == 127;
}

// Only a host that names this machine without a lookup: an http URL sends the key in clear.
bool loopback_host(std::string_view host) {
  // The comparison is exact and case-sensitive, so "LOCALHOST" and longer spellings of ::1 are
  // refused over http.
  return host == "localhost" || host == "[::1]" || canonical_loopback_ipv4(host);
}

// Owns a libcurl URL handle for the length of a scope. h is null when the allocation failed, which
// the user of the struct has to test. A copy would share h and clean it up twice, so keep it as a
// plain local.
struct CurlUrl {
  CURLU* h = curl_url();
  ~CurlUrl() { curl_url_cleanup(h); }
  // libcurl allocates the text, so it is copied and released with curl_free here. A part that is
  // absent and a call that failed both come back as nullopt.
  std::optional<std::string> get(CURLUPart part) const {
    char* out = nullptr;
    if (curl_url_get(h, part, &out, 0) != CURLUE_OK || out == nullptr) return std::nullopt;
    std::string s(out);
    curl_free(out);
    return s;
  }
};

// Runs libcurl's global setup before the first easy handle is made. When several threads send
// their first request together, call_once makes the others wait until the setup is done.
void curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Reply collected by on_body. The limit must be set before the transfer, because the default of 0
// refuses the first non-empty chunk. The over flag lets hosted_listen tell this refusal from other
// transfer errors.
struct Body {
  std::string data;
  std::size_t limit = 0;
  bool over = false;
};

// libcurl may call this many times for one reply. A return value other than the chunk size makes
// curl_easy_perform stop with a write error.
std::size_t on_body(char* ptr, std::size_t size, std::size_t n, void* user) {
  auto* body = static_cast<Body*>(user);
  const std::size_t bytes = size * n;
  // With a limit of 100 and 80 bytes held, a chunk of 20 is stored and a chunk of 30 is refused
  // whole.
  if (body->data.size() + bytes > body->limit) {
    body->over = true;
    return 0;  // ends the transfer
  }
  body->data.append(ptr, bytes);
  return bytes;
}

}  // namespace

// Accepts an object with answer and model, or an array of exactly those two in that order. Extra
// object keys are ignored. The backend name is set here and is not read from the reply.
std::expected<ListenOutcome, ListenError> read_hosted_response(std::string_view body) {
  auto v = json::parse(body);
  if (!v) return std::unexpected(ListenError{"hosted listen response JSON: Failed to read JSON: " + v.error().message()});
  const Value* answer = nullptr;
  const Value* model = nullptr;
  if (const json::Object* o = v->if_object()) {
    answer = o->find("answer");
    model = o->find("model");
    // This tests presence alone: a null answer gets past it and is refused by the string check
    // below. When both fields are missing, the error names answer.
    if (answer == nullptr || model == nullptr) {
      return std::unexpected(ListenError{"hosted listen response JSON: Failed to read JSON: " +
                                         json::missing_field(answer == nullptr ? "answer" : "model").message()});
    }
  } else if (const json::Array* a = v->if_array(); a != nullptr && a->size() == 2) {
    answer = &(*a)[0];
    model = &(*a)[1];
  } else {
    const json::Error e = v->is_array() ? json::invalid_length(v->if_array()->size(), "struct HostedResponse with 2 elements")
                                        : json::invalid_type(*v, "struct HostedResponse");
    return std::unexpected(ListenError{"hosted listen response JSON: Failed to read JSON: " + e.message()});
  }
  for (const Value* f : {answer, model}) {
    if (!f->is_string()) {
      return std::unexpected(
          ListenError{"hosted listen response JSON: Failed to read JSON: " + json::invalid_type(*f, "a string").message()});
    }
  }
  return ListenOutcome{*answer->if_string(), *model->if_string(), "hosted"};
}

namespace {

// Sends the request and blocks until the reply, an error or a timeout. The configuration is read
// again here, apart from the check in run_listen_audio, so a missing one has its own error.
std::expected<ListenOutcome, ListenError> hosted_listen(const ListenRequest& request, const HttpSettings& http) {
  const auto config = hosted_config();
  if (!config) return std::unexpected(ListenError{"hosted listen needs KIVEL_LISTEN_URL and KIVEL_LISTEN_API_KEY"});
  auto endpoint = listen_endpoint(config->url);
  // Returning here, before the curl handle and header list exist, leaves nothing to release.
  if (!endpoint) return std::unexpected(endpoint.error());
  curl_once();
  CURL* curl = curl_easy_init();
  if (curl == nullptr) return std::unexpected(ListenError{"hosted listen request failed: could not start the HTTP client"});
  // CURLOPT_POSTFIELDS keeps the pointer and does not copy the data, so body must stay alive and
  // unchanged until the transfer has ended.
  const std::string body = hosted_request_body(request);
  const std::string auth = "Authorization: Bearer " + config->api_key;
  curl_slist* headers = curl_slist_append(nullptr, auth.c_str());
  headers = curl_slist_append(headers, "Content-Type: application/json");
  Body reply;
  reply.limit = http.max_body;
  std::array<char, CURL_ERROR_SIZE> error{};
  curl_easy_setopt(curl, CURLOPT_URL, endpoint->c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  // listen_endpoint checked this one URL. A followed redirect would lead to an address that has
  // not passed its scheme and host rules.
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  // Keeps libcurl from using signals for timeouts, which would be a problem in a process with
  // several threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_VERBOSE, 0L);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_POST, 1L);
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(http.connect.count()));
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(http.request.count()));
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error.data());
  const CURLcode rc = curl_easy_perform(curl);
  long status = 0;
  // Has to be read before the handle is cleaned up. It stays 0 when no HTTP response arrived.
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  // libcurl uses the header list during the transfer without copying it, so it is freed after
  // curl_easy_perform.
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  // Tested before rc, because an oversized reply also ends in a write error and this message gives
  // the real cause.
  if (reply.over) {
    return std::unexpected(ListenError{fmt::format("hosted listen request failed: {}: response body over the limit of {} bytes",
                                                   *endpoint, http.max_body)});
  }
  if (rc != CURLE_OK) {
    // libcurl does not fill the error buffer for every failure, hence the fallback to the general
    // text for the code.
    const std::string why = error[0] != '\0' ? std::string(error.data()) : std::string(curl_easy_strerror(rc));
    return std::unexpected(ListenError{fmt::format("hosted listen request failed: {}: {}", *endpoint, why)});
  }
  // Redirect statuses stay below this bound, so their bodies go on to the JSON parser.
  if (status >= 400) {
    return std::unexpected(ListenError{fmt::format("hosted listen request failed: {}: status code {}", *endpoint, status)});
  }
  return read_hosted_response(reply.data);
}

}  // namespace

// Takes an object, or an array in the order query, clips, model. Model may be left out, so arrays
// of two or three elements are accepted.
json::Result<ListenInput> read_listen_input(const Value& arguments) {
  if (const json::Object* o = arguments.if_object()) return read_parts(o->find("query"), o->find("clips"), o->find("model"));
  if (const json::Array* a = arguments.if_array()) {
    if (a->size() < 2) return std::unexpected(json::invalid_length(a->size(), "struct ListenInput with 3 elements"));
    if (a->size() > 3) return std::unexpected(json::invalid_length(a->size(), "fewer elements in array"));
    return read_parts(&(*a)[0], &(*a)[1], a->size() == 3 ? &(*a)[2] : nullptr);
  }
  return std::unexpected(json::invalid_type(arguments, "struct ListenInput"));
}

// Builds the draft-07 schema by hand. The rule of one audio source per clip appears in the
// description text, not as a schema keyword, so into_request has to enforce it.
Value input_schema() {
  json::Object clip_props;
  clip_props.insert("audio_b64", nullable_string(texts::kAudioB64Description));
  clip_props.insert("label", nullable_string(texts::kLabelDescription));
  clip_props.insert("path", nullable_string(texts::kPathDescription));
  json::Object clip;
  clip.insert("description", Value(texts::kClipDescription));
  clip.insert("type", Value("object"));
  clip.insert("properties", Value(std::move(clip_props)));
  json::Object definitions;
  definitions.insert("ClipInput", Value(std::move(clip)));

  json::Object items;
  // Must match the key under which the clip schema is put into definitions.
  items.insert("$ref", Value("#/definitions/ClipInput"));
  json::Object clips;
  clips.insert("description", Value(texts::kClipsDescription));
  clips.insert("type", Value("array"));
  clips.insert("items", Value(std::move(items)));
  json::Object query;
  query.insert("description", Value(texts::kQueryDescription));
  query.insert("type", Value("string"));
  json::Object props;
  props.insert("clips", Value(std::move(clips)));
  props.insert("model", nullable_string(texts::kModelDescription));
  props.insert("query", Value(std::move(query)));

  json::Object schema;
  schema.insert("$schema", Value("http://json-schema.org/draft-07/schema#"));
  schema.insert("title", Value("ListenInput"));
  schema.insert("description", Value(texts::kInputDescription));
  schema.insert("type", Value("object"));
  // These are the two fields whose absence read_parts reports as an error.
  schema.insert("required", Value(json::Array{Value("clips"), Value("query")}));
  schema.insert("properties", Value(std::move(props)));
  schema.insert("definitions", Value(std::move(definitions)));
  return Value(std::move(schema));
}

// Loads clips in order and stops at the first failure. An empty clip list passes here and is
// refused by run_listen_audio.
std::expected<ListenRequest, ListenError> into_request(ListenInput input) {
  // Checked before the loop, so a list that is too long costs no file reads or decoding.
  if (input.clips.size() > kMaxClips) {
    return std::unexpected(ListenError{fmt::format("listen accepts at most {} clips, got {}", kMaxClips, input.clips.size())});
  }
  ListenRequest request;
  request.query = std::move(input.query);
  if (input.model) {
    const std::string_view m = json::trim_unicode_space(*input.model);
    // A blank model is dropped, and hosted_request_body then leaves out the key.
    if (!m.empty()) request.model = std::string(m);
  }
  for (std::size_t i = 0; i < input.clips.size(); ++i) {
    ClipInput& clip = input.clips[i];
    std::string label;
    if (clip.label) label = std::string(json::trim_unicode_space(*clip.label));
    // The number is the clip's position, not a count of unnamed clips: a nameless clip after
    // "reference" becomes "Audio 2".
    if (label.empty()) label = fmt::format("Audio {}", i + 1);
    // Equal flags mean both sources were given or neither was.
    if (clip.path.has_value() == clip.audio_b64.has_value()) {
      return std::unexpected(ListenError{fmt::format("clip {} needs exactly one of `path` or `audio_b64`", json::echo(label))});
    }
    std::vector<std::uint8_t> bytes;
    if (clip.audio_b64) {
      auto decoded = json::base64_decode(*clip.audio_b64);
      if (!decoded) return std::unexpected(ListenError{fmt::format("clip {} audio_b64: {}", json::echo(label), decoded.error().message())});
      bytes = std::move(*decoded);
    } else {
      auto read = platform::read_checked_file(*clip.path, kMaxClipFileBytes);
      if (!read) {
        const platform::ReadError& e = read.error();
        // For these two kinds the message is built from the system error code; the others bring
        // their own text.
        const bool os = e.kind == platform::ReadErrorKind::open_failed || e.kind == platform::ReadErrorKind::read_failed;
        return std::unexpected(ListenError{fmt::format("read clip {} path {}: {}", json::echo(label), json::echo(*clip.path),
                                                       os ? platform::os_error_text(e.code) : e.message())});
      }
      bytes.assign(read->begin(), read->end());
    }
    auto wav = transcode_to_wav(label, bytes);
    if (!wav) return std::unexpected(wav.error());
    // Checked after transcoding because a small compressed file can grow past the limit as WAV.
    if (auto bad = check_clip(label, *wav)) return std::unexpected(*bad);
    request.clips.emplace_back(std::move(label), std::move(*wav));
  }
  return request;
}

// Configuration is checked first, so a caller without a key gets the setup message even when the
// query is empty too. The query is trimmed for the blank test but sent as it was given.
std::expected<ListenOutcome, ListenError> run_listen_audio(ListenRequest request, const HttpSettings& http) {
  if (!hosted_config()) return std::unexpected(ListenError{not_configured_text()});
  if (json::trim_unicode_space(request.query).empty()) {
    return std::unexpected(ListenError{"listen requires a non-empty `query`"});
  }
  if (request.clips.empty()) return std::unexpected(ListenError{"listen requires at least one clip"});
  // into_request has already checked its clips, but a ListenRequest can also be filled in directly
  // by a caller.
  for (const auto& [label, wav] : request.clips) {
    if (auto bad = check_clip(label, wav)) return std::unexpected(*bad);
  }
  return hosted_listen(request, http);
}

std::expected<std::string, ListenError> listen_endpoint(std::string_view base_url) {
  const std::string url(json::trim_unicode_space(base_url));
  // A URL of another scheme (mailto:, data:) takes no path segments.
  if (const std::size_t colon = url.find(':'); colon != std::string::npos && colon > 0) {
    std::string scheme = url.substr(0, colon);
    const bool is_scheme = std::isalpha(static_cast<unsigned char>(scheme[0])) != 0 &&
                           std::all_of(scheme.begin(), scheme.end(), [](char c) {
                             return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '+' || c == '-' || c == '.';
                           });
    for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (is_scheme && scheme != "http" && scheme != "https") {
      return std::unexpected(ListenError{"KIVEL_LISTEN_URL must be an absolute http(s) URL"});
    }
  }
  CurlUrl parsed;
  if (parsed.h == nullptr) return std::unexpected(ListenError{"invalid KIVEL_LISTEN_URL: out of memory"});
  // The flag lets libcurl parse schemes it does not support, so that the check below can refuse
  // them with its own message.
  const CURLUcode rc = curl_url_set(parsed.h, CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME);
  if (rc != CURLUE_OK) return std::unexpected(ListenError{fmt::format("invalid KIVEL_LISTEN_URL: {}", curl_url_strerror(rc))});
  const auto scheme = parsed.get(CURLUPART_SCHEME);
  const auto host = parsed.get(CURLUPART_HOST);
  if (!scheme || (*scheme != "http" && *scheme != "https") || !host) {
    return std::unexpected(ListenError{"KIVEL_LISTEN_URL must be an absolute http(s) URL"});
  }
  // The key travels with the request: in clear only to this machine.
  if (*scheme == "http" && !loopback_host(written_host(url))) {
    return std::unexpected(ListenError{"KIVEL_LISTEN_URL must use https (http only to a loopback host)"});
  }
  // A root path "/" becomes empty before the suffix is added, which avoids "//v1/listen". One
  // trailing slash is removed, not a run of them.
  std::string path = parsed.get(CURLUPART_PATH).value_or("/");
  if (path.ends_with('/')) path.pop_back();
  path += "/v1/listen";
  curl_url_set(parsed.h, CURLUPART_PATH, path.c_str(), 0);
  curl_url_set(parsed.h, CURLUPART_FRAGMENT, nullptr, 0);
  auto out = parsed.get(CURLUPART_URL);
  if (!out) return std::unexpected(ListenError{"KIVEL_LISTEN_URL must be an absolute http(s) URL"});
  return *out;
}

// The clips are sent inline as base64, which turns 3 bytes into 4 characters, so the body is about
// a third larger than the audio and is held in memory whole.
std::string hosted_request_body(const ListenRequest& request) {
  std::string out;
  json::TextWriter w(out);
  w.begin_object();
  w.key("query");
  w.string(request.query);
  w.key("clips");
  w.begin_array();
  for (const auto& [label, wav] : request.clips) {
    w.begin_object();
    w.key("audio_b64");
    w.string(json::base64_encode(wav));
    w.key("label");
    w.string(label);
    w.end_object();
  }
  w.end_array();
  // An unset model is left out instead of being written as null.
  if (request.model) {
    w.key("model");
    w.string(*request.model);
  }
  w.end_object();
  return out;
}

Value outcome_value(const ListenOutcome& outcome) {
  json::Object o;
  o.insert("answer", Value(outcome.answer));
  o.insert("backend", Value(outcome.backend));
  o.insert("model", Value(outcome.model));
  return Value(std::move(o));
}

}  // namespace kivel::listen
