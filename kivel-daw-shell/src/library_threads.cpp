#include "kivel/daw_shell/library_threads.hpp"

#include "kivel/clap/plugin.hpp"
#include "kivel/dsp_compile/wavetable_osc.hpp"
#include "kivel/mcp_bridge/server.hpp"
#include "kivel/runtime/reaper.hpp"

namespace kivel::daw_shell {

void stop_library_threads_at_unload() {
    static const char tag = 0;
    // The server first: its last applies may still retire engines to the reaper. A table build
    // on its thread stops at its next frame, so the join does not wait for it.
    clap::register_shutdown_hook_once(&tag, [] {
        const dsp_compile::StopTableBuilds stop_builds;
        mcp_bridge::stop_bridge_server();
        runtime::stop_engine_reaper();
    });
}

}  // namespace kivel::daw_shell
