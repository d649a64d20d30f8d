/*
 * Builds WAV files byte by byte, feeds them to the reader and compares samples, rates and error
 * texts, then checks the writer's output field by field. The small helpers append little-endian
 * fields and chunks to a byte vector, so a test can state a header that no proper writer would
 * produce. Later tests go through base64 text and through real files, where the kind of file is
 * checked before its content. The last group exchanges files with sox and ffprobe, which must be
 * installed for it to pass.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <fmt/format.h>
#include <vector>

#include "kivel/audio_probe/wav.hpp"
#include "kivel/json/base64.hpp"
#include "kivel/test_support/temp_dir.hpp"
#include "run_command.hpp"

namespace {

using kivel::audio_probe::decode_wav_base64;
using kivel::audio_probe::encode_wav_pcm16;
using kivel::audio_probe::read_wav_bytes;
using Bytes = std::vector<std::uint8_t>;

// Low byte first, as RIFF requires, whatever the byte order of the machine.
void u16(Bytes& b, std::uint16_t v) {
  b.push_back(v & 0xFF);
  b.push_back(v >> 8);
}
void u32(Bytes& b, std::uint32_t v) {
  for (int s = 0; s < 32; s += 8) b.push_back((v >> s) & 0xFF);
}
// Appends exactly four characters and no terminator, so s must have at least four.
void id(Bytes& b, const char* s) { b.insert(b.end(), s, s + 4); }

// Makes a 24-byte chunk: 8 bytes of header and the 16-byte body. The byte rate and frame size are
// derived from the other arguments, so a channel count of 0 makes both 0, and a huge rate wraps
// modulo 2^32.
Bytes fmt_chunk(std::uint16_t tag, std::uint16_t channels, std::uint32_t rate, std::uint16_t bits) {
  Bytes b;
  id(b, "fmt ");
  u32(b, 16);
  u16(b, tag);
  u16(b, channels);
  u32(b, rate);
  u32(b, rate * channels * bits / 8);
  u16(b, channels * bits / 8);
  u16(b, bits);
  return b;
}

// The RIFF size stays 0 in these files, so the tests that read them also show that the reader does
// not depend on it. Chunks are joined as given: one of odd length has to bring its own pad byte.
Bytes wav(const std::vector<Bytes>& chunks) {
  Bytes b;
  id(b, "RIFF");
  u32(b, 0);
  id(b, "WAVE");
  for (const Bytes& c : chunks) b.insert(b.end(), c.begin(), c.end());
  return b;
}

// The declared size is separate from the payload so that a header can claim more bytes than follow
// it. The overload below keeps the two equal.
Bytes data_chunk(const Bytes& payload, std::uint32_t declared) {
  Bytes b;
  id(b, "data");
  u32(b, declared);
  b.insert(b.end(), payload.begin(), payload.end());
  return b;
}
Bytes data_chunk(const Bytes& payload) { return data_chunk(payload, static_cast<std::uint32_t>(payload.size())); }

// Success becomes the text "ok", so a table can compare refusals and successes as plain strings.
std::string error_of(const Bytes& b) {
  auto r = read_wav_bytes(std::span<const std::uint8_t>(b));
  return r ? std::string("ok") : r.error().message();
}

TEST(WavRead, BrokenHeadersGiveTheirTexts) {
  Bytes riff_wave12 = wav({});
  Bytes nineteen = riff_wave12;
  // 12 bytes of RIFF header plus 7 more: one byte short of the 8 that a chunk header takes, so the
  // walk finds no chunk at all.
  nineteen.resize(19, 0);
  Bytes truncated_fmt = wav({});
  id(truncated_fmt, "fmt ");
  // Declares a 16-byte body, but only the 4 bytes of tag and channel count follow.
  u32(truncated_fmt, 16);
  u16(truncated_fmt, 1);
  u16(truncated_fmt, 1);
  Bytes pcm16 = {0, 0};
  // The extensible tag does not decide by itself: with 32 bits it is refused, while
  // EncodingsAndDownmix reads the same tag with 24 bits.
  Bytes ext_float = fmt_chunk(65534, 1, 48000, 32);
  struct Case {
    const char* name;
    Bytes bytes;
    const char* text;
  } cases[] = {
      {"short", Bytes{'R', 'I', 'F', 'F'}, "not a RIFF/WAVE file"},
      {"not wave", [] { Bytes b = wav({}); b[8] = 'X'; return b; }(), "not a RIFF/WAVE file"},
      {"12 bytes", riff_wave12, "malformed WAV (no fmt chunk)"},
      {"19 bytes", nineteen, "malformed WAV (no fmt chunk)"},
      {"no fmt", wav({data_chunk(pcm16)}), "malformed WAV (no fmt chunk)"},
      {"no data", wav({fmt_chunk(1, 1, 48000, 16)}), "malformed WAV (no data chunk)"},
      {"truncated fmt", truncated_fmt, "malformed WAV (truncated fmt chunk)"},
      {"8-bit", wav({fmt_chunk(1, 1, 8000, 8), data_chunk(pcm16)}), "unsupported WAV format (format tag 1, 8-bit)"},
      {"32-bit int", wav({fmt_chunk(1, 1, 8000, 32), data_chunk(pcm16)}),
       "unsupported WAV format (format tag 1, 32-bit)"},
      {"extensible float", wav({ext_float, data_chunk(pcm16)}), "unsupported WAV format (format tag 65534, 32-bit)"},
      {"double", wav({fmt_chunk(3, 1, 8000, 64), data_chunk(pcm16)}), "unsupported WAV format (format tag 3, 64-bit)"},
  };
  for (const Case& c : cases) EXPECT_EQ(error_of(c.bytes), c.text) << c.name;
  // Confirms the helpers' own layout: 12 bytes of RIFF header and 24 of fmt chunk.
  EXPECT_EQ(wav({fmt_chunk(1, 1, 48000, 16)}).size(), 36u);
}

TEST(WavRead, ChunkWalkOddSizesOversizedDataAndLaterChunks) {
  // An odd chunk is skipped with its pad byte; the data after it is found.
  Bytes odd;
  id(odd, "LIST");
  // The size field counts the 3 content bytes and not the pad. A walk that ignored the pad would
  // look for the next chunk one byte early and miss "data".
  u32(odd, 3);
  odd.insert(odd.end(), {1, 2, 3, 0});
  Bytes one = {0x00, 0x40};  // 16384
  // The byte vector is a temporary that dies with this statement, so the samples read below must
  // not point into it.
  auto r = read_wav_bytes(std::span<const std::uint8_t>(wav({fmt_chunk(1, 1, 44100, 16), odd, data_chunk(one)})));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->rate, 44100.0);
  ASSERT_EQ(r->frames(), 1u);
  EXPECT_EQ((*r->samples)[0], 0.5f);
  EXPECT_FALSE(r->loop_region);
  EXPECT_FALSE(r->root_hz);

  // Declared larger than the file: the whole frames present, the half frame dropped.
  Bytes three_and_half = {0, 0x40, 0, 0xC0, 0, 0x40, 7};
  r = read_wav_bytes(std::span<const std::uint8_t>(wav({fmt_chunk(1, 1, 8000, 16), data_chunk(three_and_half, 1000)})));
  ASSERT_TRUE(r);
  ASSERT_EQ(r->frames(), 3u);
  EXPECT_EQ((*r->samples)[1], -0.5f);

  // A zero-length data chunk reads as no samples.
  r = read_wav_bytes(std::span<const std::uint8_t>(wav({fmt_chunk(1, 1, 48000, 16), data_chunk({})})));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->frames(), 0u);

  // A rate no audio uses is a malformed file, named in the text; 1 Hz and 768 kHz are the ends.
  for (const std::uint32_t rate : {0u, 768001u, 4294967295u}) {
    // Each rate is paired with valid data, so only the rate can cause the refusal. The values just
    // outside the range pin both limits, and the largest 32-bit value must print unsigned.
    r = read_wav_bytes(std::span<const std::uint8_t>(wav({fmt_chunk(1, 1, rate, 16), data_chunk(one)})));
    ASSERT_FALSE(r) << rate;
    EXPECT_EQ(r.error().message(), fmt::format("malformed WAV (sample rate {} Hz is outside 1–768000 Hz)", rate));
  }
  for (const std::uint32_t rate : {1u, 768000u}) {
    r = read_wav_bytes(std::span<const std::uint8_t>(wav({fmt_chunk(1, 1, rate, 16), data_chunk(one)})));
    ASSERT_TRUE(r) << rate;
    EXPECT_EQ(r->rate, static_cast<double>(rate));
  }
}

TEST(WavRead, EncodingsAndDownmix) {
  // Stereo 16-bit: opposite channels cancel, equal ones keep their value.
  Bytes st = {0x00, 0x40, 0x00, 0xC0, 0x00, 0x40, 0x00, 0x40};
  auto r = read_wav_bytes(std::span<const std::uint8_t>(wav({fmt_chunk(1, 2, 48000, 16), data_chunk(st)})));
  ASSERT_TRUE(r);
  ASSERT_EQ(r->frames(), 2u);
  EXPECT_EQ((*r->samples)[0], 0.0f);
  EXPECT_EQ((*r->samples)[1], 0.5f);
  // 24-bit 00 00 80 is the most negative value; 16-bit -32768 too.
  r = read_wav_bytes(std::span<const std::uint8_t>(wav({fmt_chunk(65534, 1, 48000, 24), data_chunk({0, 0, 0x80, 0xFF, 0xFF, 0x7F})})));
  ASSERT_TRUE(r);
  EXPECT_EQ((*r->samples)[0], -1.0f);
  // 24-bit values are divided by 2^23, so the largest positive one stays just below 1 while the
  // most negative is exactly -1.
  EXPECT_EQ((*r->samples)[1], 8388607.0f / 8388608.0f);
  r = read_wav_bytes(std::span<const std::uint8_t>(wav({fmt_chunk(1, 1, 48000, 16), data_chunk({0x00, 0x80})})));
  EXPECT_EQ((*r->samples)[0], -1.0f);
  // Float is taken as stored; channel count 0 counts as 1.
  Bytes f;
  // 0.3125 is 5/16, which a float holds exactly, so the comparison can be exact.
  const float v = 0.3125f;
  f.resize(4);
  std::memcpy(f.data(), &v, 4);
  // With 0 channels fmt_chunk also writes a frame size of 0. A reader that divided by that field
  // would fail here, so the frame size has to come from the corrected count.
  r = read_wav_bytes(std::span<const std::uint8_t>(wav({fmt_chunk(3, 0, 22050, 32), data_chunk(f)})));
  ASSERT_TRUE(r);
  EXPECT_EQ((*r->samples)[0], 0.3125f);
}

// Copies the floats in the machine's byte order, which matches the file format on little-endian
// machines only.
Bytes floats(const std::vector<float>& v) {
  Bytes b(v.size() * 4);
  std::memcpy(b.data(), v.data(), b.size());
  return b;
}

// A float sample that is not finite reads as 0 and is counted, per channel sample; huge finite
// samples keep a finite downmix; a file with no finite sample at all is refused.
TEST(WavRead, NonFiniteFloatSamplesReadAsZeroAndAreCounted) {
  // big is just under the largest float, about 3.4e38, so adding two of them as floats gives
  // infinity although their mean is finite.
  const float inf = INFINITY, big = 3e38f;
  const struct {
    const char* name;
    std::uint16_t channels;
    std::vector<float> stored;
    // For two channels the mean is taken after the replacement: NaN and 0.5 become 0 and 0.5,
    // which gives 0.25. The divisor stays 2.
    std::vector<float> mono;
    std::uint64_t replaced;
  } cases[] = {
      {"nan", 1, {0.5f, NAN, -0.25f}, {0.5f, 0.0f, -0.25f}, 1},
      {"infinities", 1, {inf, -inf, 0.125f}, {0.0f, 0.0f, 0.125f}, 2},
      {"one bad channel", 2, {NAN, 0.5f, 0.25f, 0.25f}, {0.25f, 0.25f}, 1},
      {"huge finite", 1, {1e30f, -1e30f}, {1e30f, -1e30f}, 0},
      {"huge pair overflows a float sum", 2, {big, big, -big, -big}, {big, -big}, 0},
  };
  for (const auto& c : cases) {
    kivel::audio_probe::WavReadNotes notes;
    // A leftover value shows that the reader sets the count and does not add to it, even when
    // nothing was replaced.
    notes.replaced_samples = 99;
    const Bytes file = wav({fmt_chunk(3, c.channels, 48000, 32), data_chunk(floats(c.stored))});
    auto r = read_wav_bytes(std::span<const std::uint8_t>(file), std::nullopt, &notes);
    ASSERT_TRUE(r) << c.name << ": " << r.error().message();
    EXPECT_EQ(*r->samples, c.mono) << c.name;
    EXPECT_EQ(notes.replaced_samples, c.replaced) << c.name;
  }
  // Integer files have no such samples: the count is set to 0.
  kivel::audio_probe::WavReadNotes notes{7};
  ASSERT_TRUE(read_wav_bytes(std::span<const std::uint8_t>(wav({fmt_chunk(1, 1, 48000, 16), data_chunk({0, 0x40})})),
                             std::nullopt, &notes));
  EXPECT_EQ(notes.replaced_samples, 0u);

  // Two frames of two channels: the text counts 4 channel samples, not frames.
  EXPECT_EQ(error_of(wav({fmt_chunk(3, 2, 48000, 32), data_chunk(floats({NAN, inf, -inf, NAN}))})),
            "WAV holds no finite sample: all 4 samples are NaN or infinite");
  // Through the base64 reader too; an empty data chunk is no such refusal.
  const Bytes nans = wav({fmt_chunk(3, 1, 48000, 32), data_chunk(floats(std::vector<float>(8, NAN)))});
  auto b64 = decode_wav_base64(kivel::json::base64_encode(nans));
  ASSERT_FALSE(b64);
  EXPECT_EQ(b64.error().kind, kivel::audio_probe::WavError::Kind::no_finite_sample);
  EXPECT_EQ(error_of(wav({fmt_chunk(3, 1, 48000, 32), data_chunk({})})), "ok");
}

TEST(WavRead, FrameLimitIsCheckedFromTheHeader) {
  // Eight bytes are four 16-bit mono frames. The limit is inclusive: 4 passes and 3 is refused.
  Bytes four(8, 0);
  const Bytes file = wav({fmt_chunk(1, 1, 48000, 16), data_chunk(four)});
  EXPECT_TRUE(read_wav_bytes(std::span<const std::uint8_t>(file), 4));
  auto r = read_wav_bytes(std::span<const std::uint8_t>(file), 3);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "WAV holds 4 frames, above the limit of 3");
}

TEST(WavWrite, HeaderScaleAndRoundTrip) {
  // One value for each case of the conversion: both ends of full scale, one beyond it, one that is
  // no number, and one that falls between two integers.
  const std::vector<float> s = {1.0f, -1.0f, 2.0f, NAN, 0.5f};
  auto bytes = encode_wav_pcm16(s, 0.5f);
  ASSERT_TRUE(bytes);
  ASSERT_EQ(bytes->size(), 44u + 10u);
  // The two bytes are joined as an int, and the cast to 16 bits then restores the sign.
  const auto at16 = [&](std::size_t i) { return static_cast<std::int16_t>((*bytes)[i] | ((*bytes)[i + 1] << 8)); };
  const auto at32 = [&](std::size_t i) {
    // Each byte is widened before its shift, because a plain int would take the top byte into its
    // sign bit.
    return std::uint32_t((*bytes)[i]) | std::uint32_t((*bytes)[i + 1]) << 8 | std::uint32_t((*bytes)[i + 2]) << 16 |
           std::uint32_t((*bytes)[i + 3]) << 24;
  };
  // The RIFF size leaves out its own 8-byte header: 54 - 8 = 46.
  EXPECT_EQ(at32(4), 36u + 10u);
  EXPECT_EQ(at32(24), 1u);  // 0.5 Hz is written as 1 Hz
  EXPECT_EQ(at32(40), 10u);
  EXPECT_EQ(at16(44), 32767);
  // The scale is 32767 on both sides, so -1.0 does not become -32768. Input of 2.0 is clamped to
  // full scale and NaN is written as 0.
  EXPECT_EQ(at16(46), -32767);
  EXPECT_EQ(at16(48), 32767);
  EXPECT_EQ(at16(50), 0);
  // 0.5 * 32767 is 16383.5, and the fraction is cut off, not rounded up.
  EXPECT_EQ(at16(52), 16383);
  auto back = read_wav_bytes(std::span<const std::uint8_t>(*bytes));
  ASSERT_TRUE(back);
  // The writer scales by 32767 and the reader divides by 32768, so full scale comes back slightly
  // below 1.
  EXPECT_EQ((*back->samples)[0], 32767.0f / 32768.0f);
  auto nan_rate = encode_wav_pcm16(s, NAN);
  EXPECT_EQ((*nan_rate)[24], 1);
}

TEST(WavWrite, RefusesDataItsSizeFieldsCannotHold) {
  // The writer checks the count before touching the samples, so a span over little memory
  // can stand for a huge count.
  static const float one = 0.0f;
  // 2^31 samples of 2 bytes make 2^32 bytes, one more than a 32-bit field can hold.
  const std::span<const float> huge(&one, (std::size_t{1} << 31));
  auto r = encode_wav_pcm16(huge, 48000.0f);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "2147483648 samples do not fit a WAV file's 32-bit size fields");
}

TEST(WavBase64, TrimsDecodesAndReportsTheCodec) {
  auto bytes = encode_wav_pcm16(std::vector<float>{0.25f}, 8000.0f);
  // U+2003 is the em space, three bytes in UTF-8, so trimming has to know Unicode white space and
  // not only the ASCII kind.
  const std::string text = " \u2003" + kivel::json::base64_encode(*bytes) + "\n";
  auto r = decode_wav_base64(text);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->frames(), 1u);
  auto bad = decode_wav_base64("abc");
  ASSERT_FALSE(bad);
  // rfind with position 0 can match only at the start, which makes this a prefix test. The codec's
  // own wording after the prefix is left open.
  EXPECT_EQ(bad.error().message().rfind("bad base64: ", 0), 0u);
  EXPECT_EQ(kivel::audio_probe::WavError::io("denied").message(), "io: denied");
}

// A client's path is checked before its bytes are read: every refusal comes at once, and none
// reads a FIFO without a writer (which would hang) or a device.
TEST(WavClientFile, RefusesWhatIsNoRegularWavFileAtOnce) {
  using kivel::audio_probe::kMaxClientWavBytes;
  using kivel::audio_probe::load_client_wav_file;
  using kivel::audio_probe::read_client_wav_file;
  kivel::test_support::TempDir dir("kivel-client-wav");
  const std::string base = dir.path.string();
  auto bytes = encode_wav_pcm16(std::vector<float>(100, 0.25f), 44100.0f);
  // The stream is a temporary, so the file is flushed and closed before the next statement uses
  // it. The upper-case .WAVE ending has to be accepted below.
  std::ofstream(base + "/tone.WAVE", std::ios::binary).write(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  std::filesystem::create_symlink(base + "/tone.WAVE", base + "/link.wav");
  ASSERT_EQ(::mkfifo((base + "/pipe.wav").c_str(), 0600), 0);
  std::filesystem::create_directory(base + "/folder.wav");
  std::ofstream(base + "/notes.txt") << "x";
  {
    // Sparse: the size is known from fstat, nothing of it is read.
    std::ofstream(base + "/huge.wav").put('x');
    // 257 MiB is 269484032 bytes, one MiB over the limit.
    std::filesystem::resize_file(base + "/huge.wav", (std::uint64_t{257} << 20));
  }

  const struct {
    std::string path;
    std::string text;
  } refused[] = {
      {"tone.wav", "io: not an absolute path"},
      {"", "io: not an absolute path"},
      {base + "/notes.txt", "io: not a .wav file"},
      {base + "/pipe.wav", "io: not a regular file"},
      {base + "/folder.wav", "io: not a regular file"},
      {base + "/huge.wav", "io: file is 269484032 bytes, above the 256 MiB limit"},
      {base + "/missing.wav", "io: No such file or directory (os error 2)"},
  };
  for (const auto& c : refused) {
    // The path rules come first: an empty path is refused as not absolute, and notes.txt for its
    // ending although it exists.
    auto r = read_client_wav_file(c.path, kMaxClientWavBytes);
    ASSERT_FALSE(r) << c.path;
    EXPECT_EQ(r.error().message(), c.text) << c.path;
  }
  // A character device, named so that only the file type refuses it.
  std::filesystem::create_symlink("/dev/zero", base + "/zero.wav");
  EXPECT_EQ(read_client_wav_file(base + "/zero.wav", kMaxClientWavBytes).error().message(), "io: not a regular file");

  // A symbolic link is judged by its target, so link.wav loads while zero.wav above is refused.
  for (const char* name : {"/tone.WAVE", "/link.wav"}) {
    auto r = load_client_wav_file(base + name, kMaxClientWavBytes, 100);
    ASSERT_TRUE(r) << name;
    EXPECT_EQ(r->frames(), 100u);
  }
  // The file holds 100 frames, so a cap of 99 is the nearest one that refuses it.
  auto capped = load_client_wav_file(base + "/tone.WAVE", kMaxClientWavBytes, 99);
  ASSERT_FALSE(capped);
  // The sizes here are far below one mebibyte, so the whole number reported is 0. The dereference
  // relies on the error being recognised as a cap refusal.
  EXPECT_EQ(kivel::audio_probe::embed_cap_refusal(capped.error())->mebibytes, 0u);
}

// sox and ffprobe read what we write; sox-made files in other encodings read back.
std::string run(const std::string& cmd) { return kivel::audio_probe::testing::run_command(cmd); }

// Gives each test a scratch folder and removes it afterwards. The process id in the name keeps
// test processes that run at the same time apart.
class WavPeers : public ::testing::Test {
protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("kivel_wav_peers_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::filesystem::path dir_;
};

TEST_F(WavPeers, SoxAndFfprobeReadOurFiles) {
  std::vector<float> tone(4800);
  for (std::size_t i = 0; i < tone.size(); ++i) tone[i] = 0.5f * std::sin(6.2831855f * 1000.0f * i / 48000.0f);
  auto bytes = encode_wav_pcm16(tone, 48000.0f);
  const auto path = dir_ / "tone.wav";
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  // Standard error is merged in, so a failed check prints what the tool complained about.
  const std::string info = run("soxi " + path.string() + " 2>&1");
  EXPECT_NE(info.find("Sample Rate    : 48000"), std::string::npos) << info;
  EXPECT_NE(info.find("Channels       : 1"), std::string::npos) << info;
  EXPECT_NE(info.find("Precision      : 16-bit"), std::string::npos) << info;
  EXPECT_NE(info.find("4800 samples"), std::string::npos) << info;
  // sox writes its statistics to standard error, hence the redirect ahead of the pipe. If the line
  // is missing, atof gives 0 and the check fails.
  const double peak = std::atof(run("sox " + path.string() + " -n stat 2>&1 | awk '/Maximum amplitude/{print $3}'").c_str());
  EXPECT_NEAR(peak, 0.5, 1e-3);
  const std::string probe = run("ffprobe -v error -show_entries stream=sample_rate,channels,bits_per_sample -of csv=p=0 " +
                                path.string() + " 2>&1");
  EXPECT_EQ(probe, "48000,1,16\n");
}

TEST_F(WavPeers, SoxMadeEncodingsReadBack) {
  struct Case {
    const char* args;
    std::size_t channels;
  } cases[] = {{"-b 24 -e signed-integer -c 1", 1}, {"-b 32 -e floating-point -c 1", 1},
               {"-b 16 -e signed-integer -c 2", 2}, {"-b 24 -e signed-integer -c 3", 3}};
  for (const Case& c : cases) {
    const auto path = dir_ / "made.wav";
    // 0.1 s of a 440 Hz sine at half scale, all channels alike.
    run(std::string("sox -n -r 44100 ") + c.args + " " + path.string() + " synth 0.1 sine 440 vol 0.5 2>&1");
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    auto r = read_wav_bytes(bytes);
    ASSERT_TRUE(r) << c.args << ": " << r.error().message();
    EXPECT_EQ(r->rate, 44100.0) << c.args;
    // 0.1 s at 44100 Hz is 4410 frames, whatever the channel count.
    EXPECT_EQ(r->frames(), 4410u) << c.args;
    float peak = 0.0f;
    for (const float v : *r->samples) peak = std::max(peak, std::fabs(v));
    EXPECT_NEAR(peak, 0.5f, 2e-3f) << c.args;
    // Sample 25 lies 25 * 440 / 44100 = 0.249 of a period in, right beside the crest. The peak
    // above ignores the sign, so this check is the one that would catch inverted samples.
    EXPECT_NEAR((*r->samples)[25], 0.5f * std::sin(6.2831853f * 440.0f * 25 / 44100.0f), 2e-3f) << c.args;
  }
}

}  // namespace
