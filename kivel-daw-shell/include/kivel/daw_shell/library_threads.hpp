#pragma once
// The threads a plug-in library starts in the host (the bridge server, the engine reaper) stop
// and are joined by its last entry deinit, so that the host can unload the code they run; a
// wavetable build on one of them stops at its next frame. The telemetry watcher is stopped there by the plug-in framework itself.
// Both plug-in libraries call this before they start any of them; calls after the first do
// nothing until the next deinit.
//
// Threads: the host's main thread.

namespace kivel::daw_shell {

void stop_library_threads_at_unload();

}  // namespace kivel::daw_shell
