// The bridge's view of an instance: the live session and live tap adapters over the real
// session state.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "kivel/daw_shell/live_adapters.hpp"
#include "kivel/daw_shell_state/presets.hpp"
#include "session_fixture.hpp"

namespace kivel::daw_shell {
namespace {

namespace fs = std::filesystem;
using daw_shell_state::testing::effect_spec;
using daw_shell_state::testing::make_handles;

TEST(ShellLiveSession, ForwardsToTheSession) {
    auto handles = make_handles(effect_spec("First"));
    ShellLiveSession session(handles);
    EXPECT_EQ(session.snapshot().identity.name, "First");
    EXPECT_FALSE(session.is_synth());
    EXPECT_EQ(session.preset_folder(), daw_shell_state::user_preset_dir());

    spec::KivelSpec synth = effect_spec("Second");
    synth.synth = spec::SynthConfig{};
    ASSERT_TRUE(session.apply(synth));
    EXPECT_EQ(session.snapshot().identity.name, "Second");
    EXPECT_TRUE(session.is_synth());
    EXPECT_EQ(handles.history->undo_size(), 1u);

    // A failed build leaves the live spec and reports the compile error's text.
    auto failed = session.apply(effect_spec("broken"));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), runtime::RuntimeCompileError::missing_io().message());
    EXPECT_EQ(session.snapshot().identity.name, "Second");
}

TEST(ShellLiveSession, SavesPresets) {
    char templ[] = "/tmp/kivel-shell-XXXXXX";
    const char* made = ::mkdtemp(templ);
    ASSERT_NE(made, nullptr);
    const std::string folder = std::string(made) + "/Presets";
    spec::KivelSpec synth = effect_spec("Pad");
    synth.synth = spec::SynthConfig{};
    ShellLiveSession session(make_handles(synth));

    auto saved = session.save_preset(folder, " Warm Pad: A ");
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(saved->path, folder + "/Warm Pad_ A.ksy");
    EXPECT_EQ(saved->name, "Warm Pad_ A");
    EXPECT_TRUE(saved->instrument);
    EXPECT_FALSE(saved->replaced);
    EXPECT_TRUE(session.save_preset(folder, "Warm Pad_ A")->replaced);
    EXPECT_EQ(session.save_preset(folder, "  ").error(), "preset name is empty");
    std::error_code ec;
    fs::remove_all(made, ec);
}

TEST(ShellLiveTap, ReadsTheInstanceTap) {
    auto state = daw_shell_state::new_live_tap();
    const ShellLiveTap tap(state);
    EXPECT_EQ(tap.sample_rate(), 48000.0f);
    EXPECT_EQ(tap.label(), "unknown");
    EXPECT_EQ(tap.latest_samples(5000), std::vector<float>(4096, 0.0f));

    const std::vector<float> block{0.5f, -0.25f};
    state->ring().write(block);
    state->ring().set_sample_rate(44100.0f);
    state->set_label(daw_shell_state::live_tap_label("x1"));
    EXPECT_EQ(tap.latest_samples(2), block);
    EXPECT_TRUE(tap.latest_samples(0).empty());
    EXPECT_EQ(tap.sample_rate(), 44100.0f);
    EXPECT_EQ(tap.label(), "kivel-shell:x1");
}

}  // namespace
}  // namespace kivel::daw_shell
