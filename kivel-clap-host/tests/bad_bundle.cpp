// A bundle whose clap_entry.init never returns well: it crashes (KIVEL_BAD_BUNDLE_CRASH) or hangs
// (KIVEL_BAD_BUNDLE_HANG), as a broken plug-in on a user's machine may.

#include <signal.h>
#include <unistd.h>

#include "kivel/clap/abi.hpp"

namespace {

bool entry_init(const char*) {
#if defined(KIVEL_BAD_BUNDLE_CRASH)
  ::raise(SIGSEGV);
#else
  while (true) ::pause();
#endif
  return false;
}
void entry_deinit() {}
const void* entry_get_factory(const char*) { return nullptr; }

}  // namespace

extern "C" __attribute__((visibility("default"))) const kivel::clap::ClapPluginEntry clap_entry{
    kivel::clap::kClapVersion, entry_init, entry_deinit, entry_get_factory};
