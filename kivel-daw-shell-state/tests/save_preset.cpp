// Saves an instrument preset into the folder given and prints the file's path, for jq to read.

#include <cstdio>

#include "kivel/daw_shell_state/presets.hpp"
#include "session_fixture.hpp"

int main(int argc, char** argv) {
    using namespace kivel::daw_shell_state;
    if (argc != 2) return 2;
    auto spec = testing::effect_spec("Pad");
    spec.synth = kivel::spec::SynthConfig{};
    auto handles = testing::make_handles(spec);
    // A commit binds the arguments and queues their knob positions, which the preset carries.
    if (!apply_spec_thunk(spec, handles)) return 1;
    auto saved = save_session_preset(argv[1], handles, " Warm Pad: A ");
    if (!saved) {
        std::fprintf(stderr, "%s\n", saved.error().message().c_str());
        return 1;
    }
    std::printf("%s\n", saved->path.c_str());
    return 0;
}
