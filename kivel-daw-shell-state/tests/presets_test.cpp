// The user preset library: names, save and replace, load with its errors, listing order and
// the folder.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "kivel/daw_shell_state/presets.hpp"
#include "session_fixture.hpp"

namespace kivel::daw_shell_state {
namespace {

#include "kivel/test_support/temp_dir.hpp"

namespace fs = std::filesystem;
using testing::effect_spec;
using testing::make_handles;

// Exercises saving, loading and listing presets against real files in a temporary directory. A
// session's handles are built from a spec, and that spec's synth member decides whether a save
// writes a .ksy instrument or a .kfx effect. Saves and loads both trim and sanitise the name, so
// the raw and the stored spelling reach the same file. The Presets folder does not exist at first:
// a successful save makes it, while tests that plant their own files create it themselves.
struct TempDir : kivel::test_support::TempDir {
    TempDir() : kivel::test_support::TempDir("kivel-presets") {}
    [[nodiscard]] std::string folder() const { return (path / "Presets").string(); }
};

using kivel::test_support::slurp;

// Engaging the synth member, even with a default config, is what makes the session count as an
// instrument. effect_spec alone gives an effect.
spec::KivelSpec synth_spec(std::string_view name = "Pad") {
    spec::KivelSpec s = effect_spec(name);
    s.synth = spec::SynthConfig{};
    return s;
}

// Restores an environment variable when the test ends.
class EnvGuard {
public:
    explicit EnvGuard(const char* name) : name_(name) {
        // Copied into a string because a later setenv or unsetenv may invalidate the pointer
        // getenv returned.
        if (const char* v = std::getenv(name)) old_ = v;
    }
    ~EnvGuard() {
        // An empty optional means the variable was not set at the start, so it is removed again
        // rather than left with the test's value.
        if (old_) {
            ::setenv(name_, old_->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }

private:
    // Held without a copy, so the name must outlive the guard; a string literal does.
    const char* name_;
    std::optional<std::string> old_;
};

TEST(PresetNames, Sanitised) {
    struct Case {
        std::string_view given, stem;
    };
    // Letters and digits of other scripts survive, and each refused character gives one
    // underscore, however many bytes it has: the four-byte emoji becomes a single "_". A byte that
    // is not valid UTF-8 is replaced likewise. The last literal is split because "\xFFb" would
    // read the b as another hex digit.
    for (const Case& c : std::vector<Case>{
             {"Warm Pad: A", "Warm Pad_ A"},
             {"Café/Bass", "Café_Bass"},
             {"\xF0\x9F\x98\x80", "_"},                      // an emoji
             {"../up\\down.x", "___up_down_x"},              // no separator or dot survives
             {"Lead-1_b", "Lead-1_b"},
             {"\xD9\xA3 \xE4\xB8\xAD\xE6\x96\x87", "\xD9\xA3 \xE4\xB8\xAD\xE6\x96\x87"},  // Arabic-Indic 3, CJK
             {"a\tb", "a_b"},
             {"bad\xFF" "byte", "bad_byte"},
         }) {
        EXPECT_EQ(sanitize_preset_name(c.given), c.stem) << c.given;
    }
}

TEST(PresetLibrary, SaveLoadAndReplace) {
    TempDir dir;
    auto h = make_handles(synth_spec());
    // Trimming comes before replacement: the outer blanks go first, leaving "Warm Pad: A", and
    // then the colon becomes an underscore. Otherwise the trailing tab would end up as "_" in the
    // file name.
    auto saved = save_session_preset(dir.folder(), h, "  Warm Pad: A \t");
    ASSERT_TRUE(saved) << saved.error().message();
    EXPECT_EQ(saved->path, dir.folder() + "/Warm Pad_ A.ksy");
    EXPECT_EQ(saved->name, "Warm Pad_ A");
    EXPECT_TRUE(saved->instrument);
    EXPECT_FALSE(saved->replaced);

    // The file is the session document exactly as the session writes it.
    const KivelSessionStateV1 expected = Session::snapshot_state(*h.params, snapshot_session(*h.live));
    EXPECT_EQ(slurp(saved->path), *session_to_json(expected));
    // The load is given the unsanitised name and must reach the same file.
    auto loaded = load_preset(dir.folder(), PresetKind::instrument, "Warm Pad: A");
    ASSERT_TRUE(loaded) << loaded.error().message();
    EXPECT_EQ(*loaded, expected);

    auto again = save_session_preset(dir.folder(), h, "Warm Pad: A");
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->replaced);
    EXPECT_EQ(list_user_presets(dir.folder(), PresetKind::instrument), std::vector<std::string>{"Warm Pad_ A"});
    // Only the preset is left in the folder: no temporary file.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.folder()), fs::directory_iterator()), 1);

    // An effect session saves as an effect preset.
    auto fx = make_handles(effect_spec());
    // The same stem as the instrument above, but the extension differs, so the two kinds never
    // replace each other and replaced stays false.
    auto effect = save_session_preset(dir.folder(), fx, "Warm Pad: A");
    ASSERT_TRUE(effect);
    EXPECT_FALSE(effect->instrument);
    EXPECT_FALSE(effect->replaced);
    EXPECT_EQ(effect->path, dir.folder() + "/Warm Pad_ A.kfx");
    // A name that is already sanitised maps to itself, so names taken from a listing can be loaded
    // directly.
    EXPECT_TRUE(load_preset(dir.folder(), PresetKind::effect, "Warm Pad_ A"));
}

TEST(PresetLibrary, Failures) {
    TempDir dir;
    const std::string folder = dir.folder();
    auto h = make_handles(synth_spec());

    // Blank names: nothing locked, nothing made.
    for (std::string_view blank : {"", "   ", "\t\xE3\x80\x80 "}) {
        // The third name includes an ideographic space (U+3000), so trimming has to cover Unicode
        // blanks as well as ASCII ones.
        auto r = save_session_preset(folder, h, blank);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message(), "preset name is empty");
        // The folder does not exist yet, so this also shows that the name is checked before the
        // file is looked for; otherwise the error would be NotFound.
        EXPECT_EQ(load_preset(folder, PresetKind::instrument, blank).error().message(), "preset name is empty");
    }
    EXPECT_FALSE(fs::exists(folder));

    // A missing folder gives the same NotFound as a missing file.
    auto missing = load_preset(folder, PresetKind::instrument, "Nothing");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, PresetError::Kind::NotFound);
    EXPECT_EQ(missing.error().message(), "preset " + folder + "/Nothing.ksy not found");

    fs::create_directories(folder);
    // An effect document in an instrument's file.
    auto effect_doc = Session::snapshot_state(*h.params, effect_spec());
    // Written directly, since a save would pick .kfx for this document. The load must compare the
    // document's own kind with the one asked for, not rely on the extension.
    std::ofstream(folder + "/Warm Pad_ A.ksy") << *session_to_json(effect_doc);
    auto mismatch = load_preset(folder, PresetKind::instrument, " Warm Pad: A ");
    ASSERT_FALSE(mismatch);
    EXPECT_EQ(mismatch.error().message(), "preset Warm Pad_ A is a effect patch, not synth");

    std::ofstream(folder + "/Bad.ksy") << "{\"schema_version\":1,";
    auto corrupt = load_preset(folder, PresetKind::instrument, "Bad");
    ASSERT_FALSE(corrupt);
    // Compared with the parser's own message, so only the prefix is fixed here.
    EXPECT_EQ(corrupt.error().message(),
              "corrupt preset: " + session_from_json("{\"schema_version\":1,").error().message());

    // A FIFO is refused without blocking; a file over the JSON bound is refused before it is read.
    ASSERT_EQ(::mkfifo((folder + "/Pipe.ksy").c_str(), 0600), 0);
    // Nothing opens the other end, so an ordinary blocking open for reading would hang the test
    // here.
    auto fifo = load_preset(folder, PresetKind::instrument, "Pipe");
    ASSERT_FALSE(fifo);
    EXPECT_EQ(fifo.error().message(), "failed to read " + folder + "/Pipe.ksy: not a regular file");
    {
        // The temporary stream closes at the end of this statement, before the file is resized to
        // the smallest size over the bound.
        std::ofstream(folder + "/Huge.ksy") << "";
        fs::resize_file(folder + "/Huge.ksy", json::kMaxDocumentBytes + 1);  // sparse
    }
    auto huge = load_preset(folder, PresetKind::instrument, "Huge");
    ASSERT_FALSE(huge);
    EXPECT_EQ(huge.error().kind, PresetError::Kind::Read);
    EXPECT_NE(huge.error().message().find(std::to_string(json::kMaxDocumentBytes + 1) + " bytes"), std::string::npos);

    // The folder cannot be made where a file stands.
    std::ofstream(dir.path / "plain") << "x";
    auto no_folder = save_session_preset((dir.path / "plain" / "sub").string(), h, "Lead");
    ASSERT_FALSE(no_folder);
    EXPECT_EQ(no_folder.error().kind, PresetError::Kind::Write);
    // rfind from position 0 tests for a prefix; the reason after the colon comes from the system
    // and is not fixed.
    EXPECT_EQ(no_folder.error().message().rfind("failed to write " + (dir.path / "plain" / "sub" / "Lead.ksy").string() + ": ", 0), 0u);

    // A name far too long for a file: the text shows the path cut, with its length.
    auto long_name = save_session_preset(folder, h, std::string(10'000'000, 'n'));
    ASSERT_FALSE(long_name);
    const std::string text = long_name.error().message();
    EXPECT_LT(text.size(), 1024u) << text.substr(0, 300);
    // The length counts the whole path: the folder, one slash, ten million letters and the four
    // bytes of ".ksy".
    EXPECT_NE(text.find("\u2026 (" + std::to_string(folder.size() + 1 + 10'000'000 + 4) + " bytes): "), std::string::npos)
        << text;
}

TEST(PresetLibrary, AFailedReplaceLeavesWhatWasThere) {
    TempDir dir;
    const std::string folder = dir.folder();
    auto h = make_handles(synth_spec());
    ASSERT_TRUE(save_session_preset(folder, h, "Keep"));
    const std::string before = slurp(folder + "/Keep.ksy");

    // A non-empty folder of the preset's name: the rename over it fails.
    fs::create_directories(folder + "/Busy.ksy");
    std::ofstream(folder + "/Busy.ksy/inside") << "old";
    auto r = save_session_preset(folder, h, "Busy");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, PresetError::Kind::Write);
    EXPECT_EQ(r.error().message().rfind("failed to write " + folder + "/Busy.ksy: ", 0), 0u);
    EXPECT_EQ(slurp(folder + "/Busy.ksy/inside"), "old");

    // The other preset and the folder are as they were: no temporary file is left behind.
    EXPECT_EQ(slurp(folder + "/Keep.ksy"), before);
    // The iterator does not descend, so the two entries are Keep.ksy and the Busy.ksy folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 2);
}

TEST(PresetLibrary, ListingOrder) {
    TempDir dir;
    const std::string folder = dir.folder();
    EXPECT_TRUE(list_user_presets(folder, PresetKind::instrument).empty());  // no folder yet
    fs::create_directories(folder);
    // The content is no preset at all: listing goes by file name and modification time and does
    // not parse the files. The times are set explicitly so that the order does not depend on how
    // fast the files are written.
    auto touch = [&](const std::string& name, std::int64_t seconds) {
        const std::string path = folder + "/" + name;
        std::ofstream(path) << "{}";
        const timespec times[2] = {{seconds, 0}, {seconds, 0}};
        ::utimensat(AT_FDCWD, path.c_str(), times, 0);
    };
    touch("B.ksy", 1'700'000'000);
    touch("A.ksy", 1'700'000'000);
    touch("C.ksy", 1'700'000'100);
    touch("Old.ksy", -50);  // before 1970 counts as 0
    // From here to the invalid UTF-8 name, the files carry a later time than every instrument
    // preset, so one wrongly listed would come first. The extension is matched by case, must be
    // the last one, and needs a stem before it.
    touch("D.KSY", 1'800'000'000);
    touch("E.kfx", 1'800'000'000);
    touch(".ksy", 1'800'000'000);
    touch("F.ksy.tmp", 1'800'000'000);
    touch("bad\xFF.ksy", 1'800'000'000);
    touch("two.dots.ksy", 1'600'000'000);
    // Newest first, with equal times ordered by name: C is 100 seconds newer, A and B tie, and
    // only the final extension is cut from two.dots.
    EXPECT_EQ(list_user_presets(folder, PresetKind::instrument),
              (std::vector<std::string>{"C", "A", "B", "two.dots", "Old"}));
    EXPECT_EQ(list_user_presets(folder, PresetKind::effect), std::vector<std::string>{"E"});
}

TEST(PresetLibrary, FolderUnderHome) {
    // Must come before the first setenv, so that it captures the real value.
    EnvGuard guard("HOME");
    const std::string cwd = fs::current_path().string();
    ::setenv("HOME", "/home/someone", 1);
    EXPECT_EQ(user_preset_dir(), "/home/someone/Documents/Vornel/Presets");
    ::setenv("HOME", "rel", 1);
    // A relative HOME is resolved against the current directory, so the result is absolute.
    EXPECT_EQ(user_preset_dir(), cwd + "/rel/Documents/Vornel/Presets");
    ::unsetenv("HOME");
    EXPECT_EQ(user_preset_dir(), cwd + "/Documents/Vornel/Presets");
    ::setenv("HOME", "", 1);
    EXPECT_EQ(user_preset_dir(), cwd + "/Documents/Vornel/Presets");
    // Asking for the path must not create the folder.
    EXPECT_FALSE(fs::exists(cwd + "/Documents/Vornel"));
}

}  // namespace
}  // namespace kivel::daw_shell_state
