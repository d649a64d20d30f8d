#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "kivel/audio_probe/clips.hpp"
#include "kivel/audio_probe/files.hpp"
#include "kivel/audio_probe/render.hpp"
#include "kivel/audio_probe/wav.hpp"
#include "kivel/spec/starting.hpp"
#include "run_command.hpp"

namespace {

using namespace kivel::audio_probe;
namespace fs = std::filesystem;

std::string run(const std::string& cmd) { return kivel::audio_probe::testing::run_command(cmd); }

std::vector<float> tone(std::size_t n, float hz = 1000.0f) {
  std::vector<float> s(n);
  for (std::size_t i = 0; i < n; ++i) s[i] = 0.5f * static_cast<float>(std::sin(2.0 * M_PI * hz * i / 48000.0));
  return s;
}

class ProbeFiles : public ::testing::Test {
protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("kivel_probe_files_" + std::to_string(getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  void put(const std::string& name, const std::string& bytes) {
    std::ofstream(dir_ / "refs" / name, std::ios::binary) << bytes;
  }
  fs::path dir_;
};

TEST(ReferenceNames, Sanitizing) {
  const std::pair<const char*, const char*> cases[] = {
      {"kick 01", "kick 01"}, {"../evil", ".._evil"}, {"a/b:c", "a_b_c"}, {"café", "café"},
      {"", "reference"},      {" .. ", "reference"},  {"take.", "take"},  {" pad . ", "pad "},
      {"\xFF", "_"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(sanitize_reference_name(in), out) << in;
}

TEST(DataDir, HomeThenTemporaryFolder) {
  const char* saved = std::getenv("HOME");
  const std::string keep = saved ? saved : "";
  setenv("HOME", "/somewhere", 1);
  EXPECT_EQ(kivel_data_dir(), "/somewhere/.kivel");
  EXPECT_EQ(references_dir(), "/somewhere/.kivel/references");
  // An empty HOME counts as unset: nothing lands in the working folder.
  setenv("HOME", "", 1);
  EXPECT_EQ(kivel_data_dir(), (fs::temp_directory_path() / ".kivel").string());
  if (saved) setenv("HOME", keep.c_str(), 1);
}

TEST_F(ProbeFiles, LibrarySaveLoadListDelete) {
  const ReferenceLibrary lib{(dir_ / "refs").string()};
  auto empty = list_reference_entries(lib);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
  EXPECT_EQ(delete_reference_wav(lib, "none"), false);

  ASSERT_TRUE(save_reference_wav(lib, "take.", tone(480), 48000.0f));
  EXPECT_TRUE(fs::exists(dir_ / "refs" / "take.wav"));
  auto loaded = load_reference_wav(lib, "take.");
  ASSERT_TRUE(loaded && *loaded);
  EXPECT_EQ((*loaded)->name, "take");
  EXPECT_EQ((*loaded)->rate, 48000.0);
  EXPECT_EQ((*loaded)->samples.size(), 480u);
  EXPECT_FALSE(*load_reference_wav(lib, "absent"));

  // Hand-placed files: only lower-case .wav is listed; a broken one lists but fails to load.
  put("x.WAV", "RIFF");
  put("notes.txt", "hello");
  put("y.wav", "0123456789");
  ASSERT_TRUE(save_reference_wav(lib, "take", tone(48), 8000.0f));  // replaces, listed once
  const auto set_mtime = [&](const char* name, std::int64_t sec) {
    const struct timespec times[2] = {{sec, 0}, {sec, 0}};
    utimensat(AT_FDCWD, (dir_ / "refs" / name).c_str(), times, 0);
  };
  set_mtime("y.wav", 1000);
  auto list = list_reference_entries(lib);
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0].name, "take");
  EXPECT_EQ((*list)[0].age_s, 0u);
  EXPECT_EQ((*list)[1].name, "y");
  EXPECT_GT((*list)[1].age_s, 1'000'000u);
  auto broken = load_reference_wav(lib, "y");
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().message(), "not a RIFF/WAVE file");

  // Equal times list in byte order of the names; a future time reads age 0.
  ASSERT_TRUE(save_reference_wav(lib, "b", tone(48), 8000.0f));
  ASSERT_TRUE(save_reference_wav(lib, "a", tone(48), 8000.0f));
  const std::int64_t future = std::time(nullptr) + 100000;
  for (const char* n : {"a.wav", "b.wav", "take.wav"}) set_mtime(n, future);
  list = list_reference_entries(lib);
  ASSERT_EQ(list->size(), 4u);
  EXPECT_EQ((*list)[0].name, "a");
  EXPECT_EQ((*list)[1].name, "b");
  EXPECT_EQ((*list)[2].name, "take");
  EXPECT_EQ((*list)[0].age_s, 0u);

  std::string text;
  kivel::json::TextWriter w(text);
  write_reference_entry({"pad", 12}, w);
  EXPECT_EQ(text, R"({"name":"pad","age_s":12})");
  EXPECT_EQ(delete_reference_wav(lib, "take."), true);
  EXPECT_EQ(delete_reference_wav(lib, "take"), false);
}

TEST_F(ProbeFiles, TwoThreadsSavingOneNameLeaveOneWholeFile) {
  const ReferenceLibrary lib{(dir_ / "refs").string()};
  const auto a = tone(48000, 300.0f), b = tone(24000, 900.0f);
  for (int round = 0; round < 5; ++round) {
    std::thread t1([&] { for (int i = 0; i < 10; ++i) ASSERT_TRUE(save_reference_wav(lib, "same", a, 48000.0f)); });
    std::thread t2([&] { for (int i = 0; i < 10; ++i) ASSERT_TRUE(save_reference_wav(lib, "same", b, 44100.0f)); });
    t1.join();
    t2.join();
    auto r = load_reference_wav(lib, "same");
    ASSERT_TRUE(r && *r);
    const bool is_a = (*r)->samples.size() == a.size() && (*r)->rate == 48000.0;
    const bool is_b = (*r)->samples.size() == b.size() && (*r)->rate == 44100.0;
    EXPECT_TRUE(is_a || is_b);
  }
  std::size_t files = 0;
  for (const auto& e : fs::directory_iterator(dir_ / "refs")) files += e.is_regular_file();
  EXPECT_EQ(files, 1u);  // no temporary left behind
}

TEST_F(ProbeFiles, RenderCacheIsContentAddressed) {
  RenderCache cache((dir_ / "renders").string());
  EXPECT_EQ(fnv1a_hex({}), "cbf29ce484222325");
  auto wav = encode_render_audio(tone(4800), 48000.0f, false);
  ASSERT_TRUE(wav);
  auto first = cache.store(*wav);
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_EQ(fs::path(*first).filename().string(), fnv1a_hex(wav->bytes) + ".wav");
  const struct timespec old[2] = {{1000, 0}, {1000, 0}};
  utimensat(AT_FDCWD, first->c_str(), old, 0);
  struct stat before{};
  stat(first->c_str(), &before);
  auto second = cache.store(*wav);
  EXPECT_EQ(*second, *first);
  struct stat st{};
  stat(first->c_str(), &st);
  EXPECT_EQ(st.st_ino, before.st_ino);  // not rewritten
  EXPECT_GT(st.st_mtim.tv_sec, 1000);  // but renewed: its path was just handed out
  // A torn file of the wrong size under the name is rewritten whole.
  std::ofstream(*first, std::ios::binary) << "torn";
  ASSERT_TRUE(cache.store(*wav));
  EXPECT_EQ(fs::file_size(*first), wav->bytes.size());
  EXPECT_EQ(fs::path(*RenderCache((dir_ / "renders").string()).store(EncodedAudio{{}, true})).filename(),
            "cbf29ce484222325.flac");

  // A file where the folder should be: the creation error, nothing written.
  std::ofstream(dir_ / "blocked") << "x";
  RenderCache blocked((dir_ / "blocked").string());
  auto refused = blocked.store(*wav);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().message().find("blocked"), std::string::npos);
}

TEST_F(ProbeFiles, TheRenderFolderIsPrunedOldestFirstButNeverYoungFiles) {
  const fs::path folder = dir_ / "renders";
  fs::create_directories(folder);
  const auto now = std::chrono::system_clock::now();
  // Cached renders of 100 bytes, `hours` old; the name orders them by age, oldest first.
  auto put_render = [&](int index, double hours, const char* ext = "wav") {
    const fs::path p = folder / fmt::format("{:016x}.{}", index, ext);
    std::ofstream(p, std::ios::binary) << std::string(100, 'x');
    const auto t = std::chrono::duration_cast<std::chrono::seconds>(
        (now - std::chrono::duration<double, std::ratio<3600>>(hours)).time_since_epoch());
    const struct timespec times[2] = {{t.count(), 0}, {t.count(), 0}};
    utimensat(AT_FDCWD, p.c_str(), times, 0);
    return p;
  };
  auto names = [&] {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  };
  struct Case {
    const char* what;
    RenderCacheBounds bounds;
    std::size_t left;  // of the six renders, the newest this many stay
  };
  const Case cases[] = {
      {"within both bounds", {1000, 10, std::chrono::hours(1)}, 6},
      {"over the file count", {1000, 4, std::chrono::hours(1)}, 4},
      {"over the size", {250, 10, std::chrono::hours(1)}, 2},
      {"renders of the last hour stay over the file count", {1000, 0, std::chrono::hours(1)}, 2},
      {"over the size only those of the last five minutes stay", {0, 10, std::chrono::hours(1)}, 1},
  };
  for (const Case& c : cases) {
    fs::remove_all(folder);
    fs::create_directories(folder);
    for (int i = 0; i < 4; ++i) put_render(i, 10.0 - i, i % 2 ? "flac" : "wav");  // 10 to 7 hours old
    put_render(4, 0.5);
    put_render(5, 0.05);  // three minutes
    std::ofstream(folder / "notes.txt") << std::string(5000, 'n');  // not ours, never counted
    std::ofstream(folder / "ffffffffffffffff.mp3") << "x";
    prune_render_folder(folder.string(), c.bounds);
    const std::vector<std::string> left = names();
    EXPECT_EQ(left.size(), c.left + 2) << c.what;
    for (std::size_t i = 0; i < left.size() - 2; ++i) {
      EXPECT_EQ(left[i].substr(0, 16), fmt::format("{:016x}", 6 - c.left + i)) << c.what;
    }
  }

  // A store prunes after its write: the fresh render stays, the oldest goes; a temporary file
  // of a writer that died long ago is cleared when the cache is first used.
  fs::remove_all(folder);
  fs::create_directories(folder);
  for (int i = 0; i < 3; ++i) put_render(i, 5.0 - i);
  const fs::path stale = folder / ".00000000000000aa.wav.999999999.0.0123456789abcdef.tmp";
  std::ofstream(stale) << "half";
  const struct timespec old[2] = {{1000, 0}, {1000, 0}};
  utimensat(AT_FDCWD, stale.c_str(), old, 0);
  RenderCache cache(folder.string(), {100000, 3, std::chrono::hours(1)});
  auto wav = encode_render_audio(tone(480), 48000.0f, false);
  auto stored = cache.store(*wav);
  ASSERT_TRUE(stored);
  EXPECT_EQ(names(), (std::vector<std::string>{"0000000000000001.wav", "0000000000000002.wav",
                                               fs::path(*stored).filename().string()}));
}

// Rendering on past the size bound: each store brings the folder back under it, the oldest renders
// going first, down to the bound and no further, while the renders of the last five minutes are
// sheltered; the render just written stays even when it alone passes the bound.
TEST_F(ProbeFiles, RenderingPastTheSizeBoundRemovesTheOldestDownToIt) {
  const fs::path folder = dir_ / "renders";
  auto folder_bytes = [&] {
    std::uint64_t total = 0;
    for (const auto& e : fs::directory_iterator(folder)) total += fs::file_size(e.path());
    return total;
  };
  // Each render is a 44-byte header and 2000 samples of 16 bits: 4044 bytes; ten fit the bound.
  const RenderCacheBounds bounds{40440, 10000, std::chrono::hours(1), std::chrono::seconds(300)};
  RenderCache cache(folder.string(), bounds);
  std::vector<fs::path> stored;
  for (int i = 0; i < 25; ++i) {
    std::vector<float> samples = tone(2000);
    samples[0] = static_cast<float>(i) / 100.0f;  // a render of its own
    auto path = cache.store(*encode_render_audio(samples, 48000.0f, false));
    ASSERT_TRUE(path) << path.error().message();
    stored.emplace_back(*path);
    // Time passes between renders: each file already there is a minute older.
    for (const fs::path& p : stored) {
      if (fs::exists(p)) fs::last_write_time(p, fs::last_write_time(p) - std::chrono::minutes(1));
    }
  }
  // The renders of the last five minutes (the newest five) are sheltered; the rest went oldest
  // first until the folder held the bound.
  EXPECT_LE(folder_bytes(), bounds.max_bytes);
  for (std::size_t i = 0; i < stored.size(); ++i) EXPECT_EQ(fs::exists(stored[i]), i >= 15) << i;

  // A render larger than the whole bound is kept; the older ones go.
  const RenderCacheBounds tiny{1000, 10000, std::chrono::hours(1), std::chrono::seconds(0)};
  RenderCache small(folder.string(), tiny);
  auto big = small.store(*encode_render_audio(tone(4800), 48000.0f, false));
  ASSERT_TRUE(big);
  EXPECT_TRUE(fs::exists(*big));
  for (const fs::path& p : stored) EXPECT_FALSE(fs::exists(p)) << p;
}

// The samples the flac tool decodes from a stream we wrote (16-bit little-endian, as raw bytes).
std::vector<std::int16_t> flac_decoded(const fs::path& flac) {
  const fs::path raw = flac.string() + ".raw";
  run("flac -s -d -f --force-raw-format --endian=little --sign=signed -o " + raw.string() + " " + flac.string());
  std::ifstream in(raw, std::ios::binary);
  std::vector<std::int16_t> ints;
  std::int16_t v = 0;
  while (in.read(reinterpret_cast<char*>(&v), sizeof v)) ints.push_back(v);
  return ints;
}

TEST_F(ProbeFiles, FlacDecodesToTheIntegersAndPeersAgree) {
  std::vector<float> s = tone(48000);
  s[10] = 1.5f;
  s[11] = -1.5f;
  s[12] = NAN;
  s[13] = INFINITY;
  s[14] = -INFINITY;
  s[15] = -0.0f;
  s[16] = 0.99999994f;
  s[17] = -1.0f;
  s[18] = -NAN;
  s[19] = 1e-40f;
  auto flac = encode_render_audio(s, 48000.0f, true);
  ASSERT_TRUE(flac) << flac.error();
  EXPECT_TRUE(flac->is_flac);
  auto wav = encode_render_audio(s, 48000.0f, false);
  EXPECT_LE(flac->bytes.size() * 10, wav->bytes.size() * 6);  // a tonal render packs well
  const fs::path path = dir_ / "t.flac";
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(flac->bytes.data()), flac->bytes.size());
  EXPECT_NE(run("flac -t " + path.string() + " 2>&1").find("ok"), std::string::npos);
  EXPECT_EQ(run("ffprobe -v error -show_entries stream=sample_rate,channels,bits_per_raw_sample,duration_ts -of "
                "csv=p=0 " + path.string() + " 2>&1"),
            "48000,1,48000,16\n");  // ffprobe prints in its own field order
  // STREAMINFO holds the count and the MD5 (the seekable writer filled them in).
  EXPECT_EQ(run("metaflac --show-total-samples " + path.string()), "48000\n");
  EXPECT_NE(run("metaflac --show-md5sum " + path.string()), "00000000000000000000000000000000\n");
  const std::vector<std::int16_t> ints = flac_decoded(path);
  ASSERT_EQ(ints.size(), 48000u);
  for (std::size_t i = 0; i < s.size(); ++i) {
    const std::int16_t want = std::isnan(s[i]) ? 0 : static_cast<std::int16_t>(std::clamp(s[i], -1.0f, 1.0f) * 32767.0f);
    ASSERT_EQ(ints[i], want) << i;
  }
  EXPECT_EQ(ints[10], 32767);
  EXPECT_EQ(ints[11], -32767);
  EXPECT_EQ(ints[13], 32767);
  EXPECT_EQ(ints[14], -32767);
  EXPECT_EQ(ints[16], 32766);

  auto odd_rate = encode_render_audio(tone(100), 44099.5f, true);
  const fs::path p2 = dir_ / "r.flac";
  std::ofstream(p2, std::ios::binary).write(reinterpret_cast<const char*>(odd_rate->bytes.data()), odd_rate->bytes.size());
  EXPECT_EQ(run("metaflac --show-sample-rate " + p2.string()), "44100\n");
}

// Signals that take each kind of subframe (silence: constant; full-scale noise: verbatim; a tone,
// a square with steps and a synth render: predicted), some ending in a short block: the flac tool
// decodes every stream to exactly the integers the samples became.
TEST_F(ProbeFiles, FlacOfEachKindOfSignalDecodesBitForBit) {
  std::vector<float> noise(20'000);
  std::uint32_t seed = 1;
  for (float& x : noise) {
    seed = seed * 1664525u + 1013904223u;
    x = static_cast<float>(static_cast<std::int32_t>(seed)) / 2147483648.0f;
  }
  std::vector<float> square(12'289);
  for (std::size_t i = 0; i < square.size(); ++i) square[i] = (i / 37) % 2 == 0 ? 0.99f : -0.25f;
  std::vector<float> mixed = tone(8192, 220.0f);
  mixed.insert(mixed.end(), 5000, 0.0f);
  mixed.insert(mixed.end(), noise.begin(), noise.begin() + 3000);
  auto render = render_synth_with_midi(OfflineRenderer{32}, kivel::spec::default_synth_spec("Keys"),
                                       *clips::by_name("melody"), 48000.0f);
  ASSERT_TRUE(render);
  const std::pair<const char*, std::vector<float>> signals[] = {
      {"silence", std::vector<float>(9000, 0.0f)}, {"noise", noise}, {"tone", tone(4096 * 3)},
      {"square", square}, {"mixed", mixed}, {"render", render->samples},
  };
  for (const auto& [name, samples] : signals) {
    auto flac = encode_render_audio(samples, 48000.0f, true);
    ASSERT_TRUE(flac) << name << ": " << flac.error();
    const fs::path path = dir_ / (std::string(name) + ".flac");
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(flac->bytes.data()), flac->bytes.size());
    const std::vector<std::int16_t> ints = flac_decoded(path);
    ASSERT_EQ(ints.size(), samples.size()) << name;
    std::size_t differing = 0;
    for (std::size_t i = 0; i < samples.size(); ++i) {
      const auto want = static_cast<std::int16_t>(std::clamp(samples[i], -1.0f, 1.0f) * 32767.0f);
      differing += ints[i] != want ? 1 : 0;
    }
    EXPECT_EQ(differing, 0u) << name;
  }
}

}  // namespace
