/*
 * Exercises the listen tool from its JSON arguments to the hosted answer. Arguments are read into
 * a ListenInput, into_request turns its clips into labelled WAV bytes, and run_listen_audio sends
 * them to the configured service; the stages are checked largely through their error texts. The
 * decoding test makes its own sound files with ffmpeg, and the hosted test runs local Python
 * servers as child processes; both are skipped when the program is missing. The hosted test sets
 * process-wide environment variables, so its steps depend on their order.
 */
#include "kivel/listen/listen.hpp"
#include "kivel/test_support/skip.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "kivel/json/base64.hpp"
#include "kivel/json/parse.hpp"
#include "kivel/json/write.hpp"

namespace {

using namespace kivel;
using namespace kivel::listen;
namespace fs = std::filesystem;

// The result is dereferenced without a check, so the text passed in must be valid JSON.
json::Value parse(std::string_view t) { return *json::parse(t); }

// Needs n of at least 36: the 12-byte RIFF/WAVE header plus the 24-byte fmt chunk are copied in
// without a bounds check. The RIFF size field stays zero and no data chunk is written, so this
// suits checks on clip size and pass-through, not on sound.
std::vector<std::uint8_t> wav_of_size(std::size_t n) {
  std::vector<std::uint8_t> w(n, 0);
  std::memcpy(w.data(), "RIFF", 4);
  std::memcpy(w.data() + 8, "WAVE", 4);
  // A fmt chunk declaring mono 16-bit at 48 kHz; the rest is zeros.
  const std::uint8_t fmt_chunk[] = {'f', 'm', 't', ' ', 16, 0, 0, 0, 1, 0, 1, 0, 0x80, 0xBB, 0, 0, 0, 0x77, 1, 0, 2, 0, 16, 0};
  std::memcpy(w.data() + 12, fmt_chunk, sizeof fmt_chunk);
  return w;
}

std::string b64(const std::vector<std::uint8_t>& b) { return json::base64_encode(b); }

// Both forms of the arguments are covered: an object with named fields and an array with fields by
// position. `wav_b64` is a second name for `audio_b64`, which is why giving both counts as a
// duplicate field.
TEST(ListenInput, ReaderRules) {
  struct Case {
    std::string_view args;
    std::string_view message;
  } cases[] = {
      {"{}", "missing field `query`"},
      {R"({"query":"q"})", "missing field `clips`"},
      {R"({"query":"q","clips":{}})", "invalid type: map, expected a sequence"},
      {R"({"query":"q","clips":[{"audio_b64":"a","wav_b64":"b"}]})", "duplicate field `audio_b64`"},
      {R"({"query":"q","clips":[5]})", "invalid type: integer `5`, expected struct ClipInput"},
      {R"({"query":"q","clips":[[null,null,null,null]]})", "invalid length 4, expected fewer elements in array"},
      {R"(["q"])", "invalid length 1, expected struct ListenInput with 3 elements"},
      {R"(["q",[],null,1])", "invalid length 4, expected fewer elements in array"},
      {"null", "invalid type: null, expected struct ListenInput"},
      {R"({"query":"q","clips":[],"model":3})", "invalid type: integer `3`, expected a string"},
  };
  for (const Case& c : cases) {
    auto r = read_listen_input(parse(c.args));
    ASSERT_FALSE(r) << c.args;
    EXPECT_EQ(r.error().message(), c.message);
  }
  // Accepted input: the unknown key `instance` is ignored, `wav_b64` lands in audio_b64, and the
  // array clip fills label then path, leaving the audio unset.
  auto legacy = read_listen_input(parse(R"({"query":"q","instance":"x","clips":[{"wav_b64":"UklG"}, ["l","p"]]})"));
  ASSERT_TRUE(legacy);
  EXPECT_EQ(legacy->clips[0].audio_b64, "UklG");
  EXPECT_EQ(legacy->clips[1].path, "p");
  EXPECT_FALSE(legacy->clips[1].audio_b64);
  const std::string schema = json::to_text(input_schema());
  EXPECT_NE(schema.find(R"("items":{"$ref":"#/definitions/ClipInput"})"), std::string::npos);
  // The older key is still read but not advertised; searching with the closing quote and colon
  // matches it only as an object key.
  EXPECT_EQ(schema.find("wav_b64\":"), std::string::npos);
  EXPECT_NE(schema.find(R"("required":["clips","query"])"), std::string::npos);
}

TEST(ListenInput, ClipLoading) {
  // Every load carries the model " m ", so the successful one below also shows that the model name
  // is trimmed.
  const auto load = [](std::vector<ClipInput> clips) { return into_request(ListenInput{"q", std::move(clips), " m "}); };
  // Neither source and both sources give the same error. A missing or blank label is replaced by
  // the clip's position, counted from 1.
  EXPECT_EQ(load({ClipInput{}}).error().text, "clip Audio 1 needs exactly one of `path` or `audio_b64`");
  EXPECT_EQ(load({ClipInput{"  ", "p", "a"}}).error().text, "clip Audio 1 needs exactly one of `path` or `audio_b64`");
  // Six base64 characters are not a multiple of four, so the missing padding is refused before the
  // bytes are looked at as audio.
  EXPECT_EQ(load({ClipInput{"ref", std::nullopt, "UklGRg"}}).error().text, "clip ref audio_b64: Invalid padding");
  EXPECT_EQ(load({ClipInput{"ref", "/nonexistent/x.wav", std::nullopt}}).error().text,
            "read clip ref path /nonexistent/x.wav: No such file or directory (os error 2)");
  // Each of these clips would fail by itself for lack of a source, so this text also shows that
  // the count is checked before the clips are.
  EXPECT_EQ(load(std::vector<ClipInput>(17, ClipInput{})).error().text, "listen accepts at most 16 clips, got 17");

  // A clip of exactly the limit passes and comes out byte for byte as it went in; the same clip
  // with one byte more is refused further down.
  const auto exact = wav_of_size(kMaxClipBytes);
  auto ok = load({ClipInput{" ref ", std::nullopt, b64(exact)}, ClipInput{" ", std::nullopt, b64(exact)}});
  ASSERT_TRUE(ok) << ok.error().text;
  EXPECT_EQ(ok->clips[0].first, "ref");
  EXPECT_EQ(ok->clips[1].first, "Audio 2");
  EXPECT_EQ(ok->clips[0].second, exact);
  EXPECT_EQ(ok->model, "m");
  EXPECT_EQ(load({ClipInput{std::nullopt, std::nullopt, b64(wav_of_size(kMaxClipBytes + 1))}}).error().text,
            "clip Audio 1 is 2304001 bytes; max is 2304000");
  // With its padding this text decodes, so the failure moves on to the audio check. Only the first
  // 44 characters are compared, leaving out the decoder's own reason.
  EXPECT_EQ(load({ClipInput{std::nullopt, std::nullopt, "UklGRg=="}}).error().text.substr(0, 44),
            "clip Audio 1: unrecognized/undecodable audio");
  // A blank model becomes no model. An empty clip list is accepted at this stage; run_listen_audio
  // is what refuses it.
  EXPECT_EQ(into_request(ListenInput{"q", {}, "   "})->model, std::nullopt);
}

// Up to the samples, the mono header takes 44 bytes and the six-channel one 68. Three mono samples
// add 6 bytes; twelve samples over six channels are two frames and add 24.
TEST(ListenWav, Headers) {
  const std::vector<std::int16_t> mono = {1, -2, 3};
  auto w = encode_wav(mono, 8000, 1);
  ASSERT_TRUE(w);
  EXPECT_EQ(w->size(), 44u + 6u);
  std::vector<std::int16_t> six(12, 7);
  auto x = encode_wav(six, 48000, 6);
  EXPECT_EQ(x->size(), 68u + 24u);
  // Bytes 20 and 21 hold the format tag, low byte first: 0xFFFE marks the extensible WAV format.
  EXPECT_EQ((*x)[20], 0xFE);
  EXPECT_EQ((*x)[21], 0xFF);
}

// Clips made by ffmpeg in every accepted container: each decodes to the source's length and pitch.
bool have_ffmpeg() { return std::system("ffmpeg -version >/dev/null 2>&1") == 0; }

// A file that cannot be opened gives an empty vector, which then shows up as an undecodable clip.
std::vector<std::uint8_t> slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

struct Clip {
  // Interleaved when there is more than one channel, so the size equals the frame count only for
  // mono.
  std::vector<std::int16_t> samples;
  std::uint32_t rate = 0;
  std::uint16_t channels = 0;
  std::size_t header = 0;
};

// Reads fixed offsets rather than walking the chunks, so it fits only the two header layouts
// encode_wav produces. The low byte of the format tag picks between them, and everything after the
// header is taken as little-endian 16-bit samples.
Clip read_wav(const std::vector<std::uint8_t>& w) {
  Clip c;
  c.channels = static_cast<std::uint16_t>(w[22] | (w[23] << 8));
  c.rate = static_cast<std::uint32_t>(w[24] | (w[25] << 8) | (w[26] << 16) | (w[27] << 24));
  c.header = w[20] == 0xFE ? 68 : 44;
  for (std::size_t i = c.header; i + 1 < w.size(); i += 2) {
    c.samples.push_back(static_cast<std::int16_t>(w[i] | (w[i + 1] << 8)));
  }
  return c;
}

TEST(ListenDecode, EveryFormatKeepsLengthAndPitch) {
  if (!have_ffmpeg()) KIVEL_SKIP() << "ffmpeg is not installed";
  // The process id in the name keeps test runs going on at the same time out of each other's
  // files.
  const fs::path dir = fs::temp_directory_path() / ("kivel_listen_dec_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const std::pair<const char*, const char*> formats[] = {
      {"flac", "-c:a flac"}, {"mp3", "-c:a libmp3lame"}, {"m4a", "-c:a aac"}, {"ogg", "-c:a libvorbis"},
      {"aiff", "-c:a pcm_s16be"}, {"mka", "-c:a flac"}, {"caf", "-c:a alac"},
  };
  for (const auto& [ext, codec] : formats) {
    const fs::path file = dir / (std::string("tone.") + ext);
    const std::string cmd = std::string("ffmpeg -loglevel error -y -f lavfi -i sine=frequency=441:sample_rate=44100:duration=2 ") +
                            codec + " " + file.string() + " 2>/dev/null";
    // A format ffmpeg cannot encode is recorded as a failure, but the loop goes on to the
    // remaining formats.
    if (std::system(cmd.c_str()) != 0) {
      ADD_FAILURE() << "ffmpeg could not make " << ext;
      continue;
    }
    auto wav = transcode_to_wav("t", slurp(file));
    ASSERT_TRUE(wav) << ext << ": " << wav.error().text;
    const Clip c = read_wav(*wav);
    EXPECT_EQ(c.rate, 44100u) << ext;
    EXPECT_EQ(c.channels, 1u) << ext;
    // Encoders pad a little; the length stays within a few codec frames of 2 s.
    EXPECT_NEAR(static_cast<double>(c.samples.size()), 88200.0, 3000.0) << ext;
    // Pitch is measured by sign changes, two per cycle. At 441 Hz a cycle is 100 samples, so 88200
    // samples hold 882 cycles and about 1764 changes; 1764 / (2 * 2 s) gives 441. Dividing by the
    // decoded length keeps codec padding from skewing the result much.
    std::size_t crossings = 0;
    for (std::size_t i = 1; i < c.samples.size(); ++i) crossings += (c.samples[i - 1] < 0) != (c.samples[i] < 0);
    EXPECT_NEAR(static_cast<double>(crossings) / (2.0 * c.samples.size() / 44100.0), 441.0, 8.0) << ext;
  }
  // Six channels give the extensible header.
  const fs::path six = dir / "six.flac";
  ASSERT_EQ(std::system(("ffmpeg -loglevel error -y -f lavfi -i sine=frequency=300:duration=0.2 -ac 6 " + six.string() +
                         " 2>/dev/null").c_str()),
            0);
  auto wav = transcode_to_wav("six", slurp(six));
  ASSERT_TRUE(wav) << wav.error().text;
  EXPECT_EQ(read_wav(*wav).header, 68u);
  EXPECT_EQ(read_wav(*wav).channels, 6u);
  // A second reader checks the extensible header, since read_wav looks at only a few of its
  // fields. Without ffprobe this step is left out.
  if (std::system("ffprobe -version >/dev/null 2>&1") == 0) {
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before ffprobe opens it.
    std::ofstream(dir / "six.wav", std::ios::binary).write(reinterpret_cast<const char*>(wav->data()),
                                                           static_cast<std::streamsize>(wav->size()));
    EXPECT_EQ(std::system(("ffprobe -v error " + (dir / "six.wav").string()).c_str()), 0);
  }

  // The cap: 1,152,000 samples pass, one more fails.
  for (const auto& [samples, passes] : {std::pair{1152000, true}, std::pair{1152001, false}}) {
    const fs::path f = dir / "cap.flac";
    const std::string cmd = "ffmpeg -loglevel error -y -f lavfi -i anullsrc=r=48000:cl=mono -af atrim=end_sample=" +
                            std::to_string(samples) + " -c:a flac " + f.string() + " 2>/dev/null";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    auto capped = transcode_to_wav("long", slurp(f));
    if (passes) {
      ASSERT_TRUE(capped) << capped.error().text;
      // The cap counts sample bytes, not the header: 1152000 samples of 2 bytes are exactly
      // 2304000, and the finished WAV is 44 bytes longer.
      EXPECT_EQ(capped->size(), 44u + 2u * 1152000u);
    } else {
      ASSERT_FALSE(capped);
      EXPECT_EQ(capped.error().text, "clip long: decoded audio exceeds the 2304000-byte cap");
    }
  }
  // Empty input is reported like any undecodable clip. The comparison stops early in the bracketed
  // reason.
  EXPECT_EQ(transcode_to_wav("e", {}).error().text.substr(0, 52), "clip e: unrecognized/undecodable audio format (Inval");

  // A WAV goes out as it is, so its declared rate is checked: 0 or above 768 kHz is malformed.
  const auto wav_at = [](std::uint32_t rate) {
    std::vector<std::uint8_t> b = {'R', 'I', 'F', 'F', 38, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 16, 0, 0, 0,
                                   1,   0,   1,   0};
    // The rate goes in low byte first, as WAV requires: 48000 is 0xBB80 and becomes 80 BB 00 00.
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(rate >> (8 * i)));
    b.insert(b.end(), {0x80, 0xBB, 0, 0, 2, 0, 16, 0, 'd', 'a', 't', 'a', 2, 0, 0, 0, 0, 0});
    return b;
  };
  EXPECT_TRUE(transcode_to_wav("w", wav_at(48000)));
  EXPECT_EQ(transcode_to_wav("w", wav_at(0)).error().text,
            "clip w: malformed WAV (sample rate 0 Hz is outside 1–768000 Hz)");
  // The largest 32-bit rate must be printed in full, which a signed conversion would turn into -1.
  EXPECT_EQ(transcode_to_wav("w", wav_at(4294967295u)).error().text,
            "clip w: malformed WAV (sample rate 4294967295 Hz is outside 1–768000 Hz)");
  fs::remove_all(dir);
}

// The hosted request against a local stand-in of the service.
class FakeService {
public:
  // Starts the Python server as a child and waits for the port number it prints on its first line.
  // The child's standard output is the pipe, and `arg` is handed to the script.
  explicit FakeService(const std::string& arg = "") {
    int out[2];
    EXPECT_EQ(::pipe(out), 0);
    pid_ = ::fork();
    // If exec fails, the child leaves through _exit so that it does not run this process's exit
    // handlers or go on with the tests.
    if (pid_ == 0) {
      ::dup2(out[1], 1);
      ::execlp("python3", "python3", KIVEL_LISTEN_FAKE_SERVICE, arg.c_str(), nullptr);
      ::_exit(127);
    }
    ::close(out[1]);
    // This process has closed its own write end, so a child that dies early ends the read instead
    // of blocking it. The zeroed buffer takes at most 31 characters and thus stays terminated; no
    // output gives port 0.
    char buf[32] = {};
    std::size_t n = 0;
    while (n < sizeof buf - 1 && ::read(out[0], buf + n, 1) == 1 && buf[n] != '\n') ++n;
    ::close(out[0]);
    port_ = std::atoi(buf);
  }
  // Waiting after the signal reaps the child, so no zombie process is left behind.
  ~FakeService() {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  [[nodiscard]] std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }

private:
  pid_t pid_ = -1;
  int port_ = 0;
};

TEST(ListenHosted, RequestAndFailures) {
  if (std::system("python3 -c 1") != 0) KIVEL_SKIP() << "python3 is not installed";
  // HOME points at an empty folder, so a listen.toml of the person running the tests cannot supply
  // a key or URL.
  const fs::path home = fs::temp_directory_path() / ("kivel_listen_host_" + std::to_string(::getpid()));
  fs::create_directories(home);
  ::setenv("HOME", home.c_str(), 1);
  ::unsetenv("KIVEL_LISTEN_API_KEY");
  ::unsetenv("KIVEL_LISTEN_URL");
  // Must be started first, because its address is an argument of the other server.
  FakeService second;
  FakeService service(second.base());
  // Builds a new request per call, since run_listen_audio consumes the one it gets.
  const auto request = [] {
    ListenRequest r;
    r.query = "what?";
    r.clips.emplace_back("ref", wav_of_size(100));
    r.clips.emplace_back("sample", wav_of_size(64));
    r.model = "wanted";
    return r;
  };
  auto unconfigured = run_listen_audio(request());
  EXPECT_EQ(unconfigured.error().text,
            "listen is not configured: set KIVEL_LISTEN_API_KEY, or configure api_key in ~/.kivel/listen.toml. The service "
            "URL defaults to https://listen.kivel.audio; override it with KIVEL_LISTEN_URL or url in the same file.");
  ::setenv("KIVEL_LISTEN_API_KEY", "test-key", 1);

  ::setenv("KIVEL_LISTEN_URL", (service.base() + "/ok/?x=1").c_str(), 1);
  auto ok = run_listen_audio(request());
  ASSERT_TRUE(ok) << ok.error().text;
  // The endpoint path goes between the configured path and its query string: `/ok/?x=1` becomes
  // `/ok/v1/listen?x=1`, without a doubled slash.
  EXPECT_EQ(ok->answer, "path=/ok/v1/listen?x=1 keys=query,clips,model labels=ref,sample problems=none");
  EXPECT_EQ(ok->model, "served-model");
  EXPECT_EQ(json::to_text(outcome_value(*ok)).substr(0, 10), "{\"answer\":");

  // The short times keep the /stall case brief, and 16 << 20 is the 16777216 bytes quoted in the
  // /big message.
  const HttpSettings quick{std::chrono::milliseconds(2000), std::chrono::milliseconds(1000), std::size_t{16} << 20};
  const std::pair<std::string, std::string> failures[] = {
      {"/s401", "hosted listen request failed: " + service.base() + "/s401/v1/listen: status code 401"},
      {"/nomodel", "hosted listen response JSON: Failed to read JSON: missing field `model`"},
      {"/big", "hosted listen request failed: " + service.base() + "/big/v1/listen: response body over the limit of 16777216 bytes"},
  };
  // The prefix tells the stages apart: a bad status or an oversized body is a failed request,
  // while a body lacking a field is a JSON failure.
  for (const auto& [path, text] : failures) {
    ::setenv("KIVEL_LISTEN_URL", (service.base() + path).c_str(), 1);
    auto r = run_listen_audio(request(), quick);
    ASSERT_FALSE(r) << path;
    EXPECT_EQ(r.error().text, text);
  }
  // A redirect is not followed, so the key never reaches the second server.
  ::setenv("KIVEL_LISTEN_URL", (service.base() + "/redirect").c_str(), 1);
  auto redirected = run_listen_audio(request(), quick);
  ASSERT_FALSE(redirected);
  // The redirect's own body is read as the answer, hence a JSON error and not a status code.
  EXPECT_TRUE(redirected.error().text.starts_with("hosted listen response JSON: ")) << redirected.error().text;
  ::setenv("KIVEL_LISTEN_URL", (service.base() + "/stall").c_str(), 1);
  auto stalled = run_listen_audio(request(), quick);
  ASSERT_FALSE(stalled);
  EXPECT_TRUE(stalled.error().text.starts_with("hosted listen request failed: ")) << stalled.error().text;

  // The URL still names /stall, so getting these texts shows that the query and clips are checked
  // before anything is sent.
  ListenRequest blank = request();
  blank.query = "  ";
  EXPECT_EQ(run_listen_audio(std::move(blank)).error().text, "listen requires a non-empty `query`");
  ListenRequest none = request();
  none.clips.clear();
  EXPECT_EQ(run_listen_audio(std::move(none)).error().text, "listen requires at least one clip");

  EXPECT_EQ(*listen_endpoint("https://h.example"), "https://h.example/v1/listen");
  EXPECT_EQ(*listen_endpoint(" https://h.example/api/ "), "https://h.example/api/v1/listen");
  EXPECT_EQ(listen_endpoint("http://h.example").error().text, "KIVEL_LISTEN_URL must use https (http only to a loopback host)");
  // http carries the key in clear: only a host that names this machine without a lookup passes.
  const struct {
    // The refused hosts include names that merely begin like a loopback address, short and octal
    // spellings, an octet above 255 and an IPv4-mapped IPv6 address. In the entry with `@`, the
    // part before it is user information and the real host follows.
    const char* url;
    bool passes;
  } loopback[] = {
      {"http://127.attacker.invalid/", false}, {"http://127.0.0.1.example/", false},
      {"http://localhost.example/", false},     {"http://127.1/", false},
      {"http://0177.0.0.1/", false},            {"http://127.0.0.1@evil.example/", false},
      {"http://127.0.0.256/", false},           {"http://[::ffff:127.0.0.1]/", false},
      {"http://[::1]:8080/", true},             {"http://127.0.0.1:9/", true},
      {"http://localhost/", true},              {"http://127.255.3.4/api", true},
  };
  for (const auto& c : loopback) {
    const auto endpoint = listen_endpoint(c.url);
    EXPECT_EQ(endpoint.has_value(), c.passes) << c.url;
    // The error is read only when there is one; a host that passes against expectation has already
    // been reported by the line above.
    if (!c.passes && !endpoint) {
      EXPECT_EQ(endpoint.error().text, "KIVEL_LISTEN_URL must use https (http only to a loopback host)") << c.url;
    }
  }
  // This parses as a URL but has the wrong scheme; the next text does not parse at all and gets a
  // different prefix.
  EXPECT_EQ(listen_endpoint("mailto:a@b").error().text, "KIVEL_LISTEN_URL must be an absolute http(s) URL");
  EXPECT_TRUE(listen_endpoint("not a url").error().text.starts_with("invalid KIVEL_LISTEN_URL: "));
  ::unsetenv("KIVEL_LISTEN_API_KEY");
  ::unsetenv("KIVEL_LISTEN_URL");
  fs::remove_all(home);
}

}  // namespace
