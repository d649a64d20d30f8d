#include "kivel/mcp/credentials.hpp"
#include "kivel/test_support/temp_home.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

using namespace kivel::mcp;
namespace fs = std::filesystem;

struct Home : kivel::test_support::TempHome {
  Home() : TempHome("kivel_mcp_cred") {}
};

template <class F>
kivel::test_support::Captured run(F&& f) {
  return kivel::test_support::capture_output(std::forward<F>(f));
}

TEST(ListenConfigCommand, SetStatusClear) {
  Home home;
  auto o = run([] { return run_listen_config(ListenConfigSetArgs{std::string("  "), std::nullopt}); });
  EXPECT_EQ(o.status, 2);
  EXPECT_EQ(o.err, "listen-config set: provide --url and/or --listen-api-key\n");
  o = run([] { return run_listen_config(ListenConfigSetArgs{std::string(" "), std::string("sekrit-key")}); });
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.out, "installed listen api key → " + home.file(".kivel/listen.toml") + "\n");
  EXPECT_EQ(o.out.find("sekrit"), std::string::npos);

  o = run([] { return run_listen_config(ListenConfigStatus{}); });
  EXPECT_EQ(o.out, "listen_url: NotInstalled\nlisten_api_key: Installed\nready: true\n");

  o = run([] { return run_listen_config(ListenConfigClearArgs{false, true}); });
  EXPECT_EQ(o.out, "cleared listen api key\n");
  EXPECT_EQ(home.read(".kivel/listen.toml"), "");

  home.put(".kivel/listen.toml", "url = [\n");
  o = run([] { return run_listen_config(ListenConfigSetArgs{std::string("https://u"), std::string("k")}); });
  EXPECT_EQ(o.status, 1);
  EXPECT_TRUE(o.err.starts_with("listen-config set: url: kivel-listen: config file ")) << o.err;
  EXPECT_EQ(home.read(".kivel/listen.toml"), "url = [\n");

  ::unsetenv("HOME");
  o = run([] { return run_listen_config(ListenConfigSetArgs{std::string("https://u"), std::nullopt}); });
  EXPECT_EQ(o.err, "listen-config set: url: could not resolve $HOME for listen config install path\n");
  o = run([] { return run_listen_config(ListenConfigClearArgs{}); });
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.out, "cleared listen url\ncleared listen api key\n");
  o = run([] { return run_listen_config(ListenConfigInstallArgs{{}, true}); });
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err, "listen-config install: could not resolve home directory\n");
  ::setenv("KIVEL_LISTEN_API_KEY", "k", 1);
  o = run([] { return run_listen_config(ListenConfigStatus{}); });
  EXPECT_EQ(o.out, "listen_url: NotInstalled\nlisten_api_key: Installed\nready: true\n");
}

TEST(ListenConfigCommand, InstallDropFiles) {
  Home home;
  auto o = run([] { return run_listen_config(ListenConfigInstallArgs{}); });
  EXPECT_EQ(o.out, "listen-config install: no config files found in " + home.file("Downloads") + ", " +
                       home.file("Desktop") + "\n");
  home.put("drop/listen_api_key.txt", "k\n");
  const std::string drop = home.file("drop");
  o = run([&] { return run_listen_config(ListenConfigInstallArgs{{drop}, true}); });
  EXPECT_EQ(o.out, "would install listen api key ← " + home.file("drop/listen_api_key.txt") + "\n");
  home.put("Downloads/listen_url", "# nothing\n");
  o = run([&] { return run_listen_config(ListenConfigInstallArgs{{drop}, false}); });
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.err, "listen-config install: skipped listen url from " + home.file("Downloads/listen_url") +
                       ": listen config file is empty\n");
  EXPECT_EQ(o.out, "installed listen api key ← " + home.file("drop/listen_api_key.txt") + " → " +
                       home.file(".kivel/listen.toml") + "\n");
}

TEST(InstallAuth, BundlesInOrder) {
  Home home;
  auto o = run([] { return run_install_auth({}, false); });
  EXPECT_EQ(o.out, "install-auth: no .kivel-auth bundles found\n");
  home.put("Downloads/b.kivel-auth/listen.toml", "api_key = \"kb\"\n");
  home.put("Downloads/a.kivel-auth/listen.toml", "api_key = \"ka\"\n");
  home.put("Desktop/c.kivel-auth/listen.toml", "api_key = = 1\n");
  home.put("X.KIVEL-AUTH/inner.kivel-auth/listen.toml", "url = \"https://inner\"\n");
  home.put("X.KIVEL-AUTH/listen.toml", "url = \"https://x\"\n");
  const std::string extra = home.file("X.KIVEL-AUTH");
  o = run([&] { return run_install_auth({extra}, false); });
  EXPECT_EQ(o.status, 1);
  const std::string target = home.file(".kivel/listen.toml");
  EXPECT_EQ(o.out, "installed listen.toml ← " + home.file("Downloads/a.kivel-auth/listen.toml") + " → " + target +
                       "\ninstalled listen.toml ← " + home.file("Downloads/b.kivel-auth/listen.toml") + " → " + target +
                       "\ninstalled listen.toml ← " + home.file("X.KIVEL-AUTH/listen.toml") + " → " + target + "\n");
  EXPECT_EQ(o.err, "install-auth: could not install listen.toml from " + home.file("Desktop/c.kivel-auth/listen.toml") +
                       " (InvalidData)\n");
  EXPECT_EQ(home.read(".kivel/listen.toml"), "api_key = \"kb\"\nurl = \"https://x\"\n");
  EXPECT_TRUE(is_auth_bundle_name("/a/.kivel-auth"));
  EXPECT_FALSE(is_auth_bundle_name("/a/kivel-auth"));
}

}  // namespace
