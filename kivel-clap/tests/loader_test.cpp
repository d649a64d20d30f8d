// The shared loader over a scripted in-process entry: one init per library however many opens,
// deinit after the last holder, teardown in the ABI's order, and every refusal as a value.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kivel/clap/loader.hpp"

namespace kivel::clap {
namespace {

// What the scripted entry and its one plug-in were asked, in order.
std::vector<std::string> g_calls;
bool g_init_ok = true;
bool g_plugin_init_ok = true;

const ClapPluginDescriptor kDescriptor{kClapVersion, "fake.synth", "Fake", "Kivel", "", "", "", "1", "", nullptr};

ClapPlugin g_plugin{
    &kDescriptor,
    nullptr,
    [](const ClapPlugin*) {
      g_calls.emplace_back("init");
      return g_plugin_init_ok;
    },
    [](const ClapPlugin*) { g_calls.emplace_back("destroy"); },
    [](const ClapPlugin*, double, std::uint32_t, std::uint32_t) {
      g_calls.emplace_back("activate");
      return true;
    },
    [](const ClapPlugin*) { g_calls.emplace_back("deactivate"); },
    [](const ClapPlugin*) {
      g_calls.emplace_back("start_processing");
      return true;
    },
    [](const ClapPlugin*) { g_calls.emplace_back("stop_processing"); },
    nullptr,
    nullptr,
    nullptr,
    nullptr};

const ClapPluginFactory kFactory{
    [](const ClapPluginFactory*) -> std::uint32_t { return 1; },
    [](const ClapPluginFactory*, std::uint32_t i) { return i == 0 ? &kDescriptor : nullptr; },
    [](const ClapPluginFactory*, const ClapHost*, const char* id) -> const ClapPlugin* {
      return std::string(id) == "fake.synth" ? &g_plugin : nullptr;
    }};

const ClapPluginEntry kEntry{kClapVersion,
                             [](const char* path) {
                               g_calls.emplace_back(std::string("entry_init ") + path);
                               return g_init_ok;
                             },
                             [] { g_calls.emplace_back("entry_deinit"); },
                             [](const char* id) -> const void* {
                               return std::string(id) == kClapPluginFactoryId ? &kFactory : nullptr;
                             }};

const ClapPluginEntry kOldEntry{{0, 9, 1}, kEntry.init, kEntry.deinit, kEntry.get_factory};

struct Loader : ::testing::Test {
  void SetUp() override {
    g_calls.clear();
    g_init_ok = true;
    g_plugin_init_ok = true;
  }
};

TEST_F(Loader, OneInitPerLibraryAndDeinitAfterTheLastHolder) {
  auto first = PluginLibrary::open_entry(&kEntry, "/a.clap");
  ASSERT_TRUE(first);
  auto second = PluginLibrary::open_entry(&kEntry, "/b.clap");
  ASSERT_TRUE(second);
  EXPECT_EQ(first->get(), second->get());
  EXPECT_EQ((*first)->plugin_count(), 1u);

  auto instance = PluginInstance::create(*first, nullptr, "fake.synth");
  ASSERT_TRUE(instance);
  first->reset();
  second->reset();
  EXPECT_EQ(g_calls, (std::vector<std::string>{"entry_init /a.clap", "init"}));
  instance->reset();
  EXPECT_EQ(g_calls, (std::vector<std::string>{"entry_init /a.clap", "init", "destroy", "entry_deinit"}));

  // Closed means closed: the next open initialises again.
  ASSERT_TRUE(PluginLibrary::open_entry(&kEntry, "/a.clap"));
  EXPECT_EQ(g_calls.size(), 6u);
  EXPECT_EQ(g_calls[4], "entry_init /a.clap");
}

TEST_F(Loader, TeardownStopsDeactivatesAndDestroysInOrder) {
  auto library = PluginLibrary::open_entry(&kEntry, "/a.clap");
  ASSERT_TRUE(library);
  auto instance = PluginInstance::create(*library, nullptr, "fake.synth");
  ASSERT_TRUE(instance);
  ASSERT_TRUE((*instance)->activate(48000.0, 1, 512));
  EXPECT_FALSE((*instance)->activate(48000.0, 1, 512));
  ASSERT_TRUE((*instance)->start_processing());
  library->reset();
  instance->reset();
  EXPECT_EQ(g_calls, (std::vector<std::string>{"entry_init /a.clap", "init", "activate", "start_processing",
                                               "stop_processing", "deactivate", "destroy", "entry_deinit"}));
}

TEST_F(Loader, RefusalsAreValues) {
  auto old = PluginLibrary::open_entry(&kOldEntry, "/old.clap");
  ASSERT_FALSE(old);
  EXPECT_EQ(old.error().kind, LoadFailure::Version);
  EXPECT_EQ(old.error().message(), "incompatible CLAP version 0.9.1");

  g_init_ok = false;
  auto refused = PluginLibrary::open_entry(&kEntry, "/a.clap");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "entry init failed");
  g_init_ok = true;

  auto missing = PluginLibrary::open("/nonexistent/x.clap");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, LoadFailure::Open);
  EXPECT_NE(missing.error().message().find("/nonexistent/x.clap"), std::string::npos);

  // A real library that is no plug-in.
  auto libm = PluginLibrary::open("libm.so.6");
  ASSERT_FALSE(libm);
  EXPECT_EQ(libm.error().message(), "no clap_entry symbol");

  auto library = PluginLibrary::open_entry(&kEntry, "/a.clap");
  ASSERT_TRUE(library);
  auto unknown = PluginInstance::create(*library, nullptr, "other");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message(), "no such plug-in in the library");
  g_plugin_init_ok = false;
  g_calls.clear();
  auto failing = PluginInstance::create(*library, nullptr, "fake.synth");
  ASSERT_FALSE(failing);
  EXPECT_EQ(failing.error().message(), "plug-in init failed");
  EXPECT_EQ(g_calls, (std::vector<std::string>{"init", "destroy"}));
}

}  // namespace
}  // namespace kivel::clap
