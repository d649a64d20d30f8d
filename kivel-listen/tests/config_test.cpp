/*
 * Checks how listen settings are looked up, installed, cleared and imported, using real files in a
 * temporary home directory and environment variables. The steps inside a test build on the files
 * and variables left by earlier steps, so their order matters. The expected file contents are
 * compared in full, which also pins key order and the keeping of comments.
 */
#include "kivel/listen/config.hpp"
#include "kivel/test_support/temp_home.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

using namespace kivel::listen;
namespace fs = std::filesystem;

struct Home : kivel::test_support::TempHome {
  Home() : TempHome("kivel_listen_cfg") {}
};

// The second directory searched after .kivel. The trailing slash lets a file name be appended
// directly.
constexpr const char* kSecond = "Library/Application Support/Kivel AI Host/";

// Settings are resolved one at a time, not file by file: the blank key in the first file counts as
// unset, so the URL comes from the first file and the key from the second.
TEST(ListenConfig, SourcesInOrder) {
  Home home;
  EXPECT_FALSE(hosted_config());
  home.put(".kivel/listen.toml", "url = \"https://one\"\napi_key = \"   \"\n");
  home.put(std::string(kSecond) + "listen.toml", "url = \"https://two\"\napi_key = \"k2\"\nmodel = 5\n");
  auto config = hosted_config();
  ASSERT_TRUE(config);
  EXPECT_EQ(config->url, "https://one");
  EXPECT_EQ(config->api_key, "k2");
  // The number 5 is not a string, so model reads as unset while the file's other values still
  // count.
  EXPECT_FALSE(load_listen_file_config().get(ListenSetting::model));

  ::setenv("KIVEL_LISTEN_API_KEY", "  ", 1);
  // A blank variable does not hide the key from the file; a filled one wins and is trimmed.
  EXPECT_EQ(hosted_config()->api_key, "k2");
  ::setenv("KIVEL_LISTEN_API_KEY", " envkey ", 1);
  EXPECT_EQ(hosted_config()->api_key, "envkey");
  ::unsetenv("KIVEL_LISTEN_API_KEY");

  // What remains is the first file with its blank key, so nothing is configured.
  fs::remove(home.path / kSecond / "listen.toml");
  EXPECT_FALSE(hosted_listen_configured());
  // A single-value file yields its first line that is neither blank nor a comment, without the
  // spaces and carriage return.
  home.put(".kivel/listen_api_key", "# comment\n\n  abc  \r\n");
  EXPECT_EQ(hosted_config()->api_key, "abc");
  EXPECT_EQ(first_value_line("# a\n \n"), std::nullopt);
  // A '#' starts a comment at the beginning of a line, not in the middle of a value.
  EXPECT_EQ(first_value_line("x # not a comment"), "x # not a comment");

  ::unsetenv("HOME");
  // Without HOME there are no files to search, yet a key from the environment is enough and the
  // URL falls back to its default.
  EXPECT_TRUE(listen_config_candidates("listen.toml").empty());
  ::setenv("KIVEL_LISTEN_API_KEY", "k", 1);
  config = hosted_config();
  ASSERT_TRUE(config);
  EXPECT_EQ(config->url, "https://listen.kivel.audio");
  auto installed = install_listen_value(ListenSetting::url, "https://x");
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error().message, "could not resolve $HOME for listen config install path");
  EXPECT_EQ(installed.error().kind, kivel::platform::IoErrorKind::not_found);
  // Clearing succeeds without a home directory, whereas installing needs a place to write.
  EXPECT_TRUE(clear_listen_value(ListenSetting::url));
}

TEST(ListenConfig, InstallAndClearKeepTheRestOfTheFile) {
  Home home;
  home.put(".kivel/listen.toml", "# mine\nmodel = \"m\"\n[extra]\nx = 1\n");
  home.put(".kivel/listen_url", "https://old\n");
  home.put(std::string(kSecond) + "listen_url", "https://old2\n");
  auto path = install_listen_value(ListenSetting::url, "  https://new  ");
  ASSERT_TRUE(path) << path.error().message;
  EXPECT_EQ(*path, (home.path / ".kivel/listen.toml").string());
  // The new key goes before [extra]; placed after that header, it would belong to the table in
  // TOML.
  EXPECT_EQ(home.read(".kivel/listen.toml"), "# mine\nmodel = \"m\"\nurl = \"https://new\"\n[extra]\nx = 1\n");
  // Installing removes the old single-value files in both directories.
  EXPECT_FALSE(fs::exists(home.path / ".kivel/listen_url"));
  EXPECT_FALSE(fs::exists(home.path / kSecond / "listen_url"));
  struct stat st{};
  ::stat((home.path / ".kivel/listen.toml").c_str(), &st);
  // The file can hold the API key, so its owner alone may read and write it.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  ASSERT_TRUE(clear_listen_value(ListenSetting::url));
  EXPECT_EQ(home.read(".kivel/listen.toml"), "# mine\nmodel = \"m\"\n[extra]\nx = 1\n");
  EXPECT_EQ(install_listen_value(ListenSetting::api_key, " ").error().message, "listen config value is empty");

  fs::remove(home.path / ".kivel/listen.toml");
  home.put(".kivel/listen_api_key", "k\n");
  ASSERT_TRUE(clear_listen_value(ListenSetting::api_key));
  // Clearing a key stored in a single-value file must not create a listen.toml.
  EXPECT_FALSE(fs::exists(home.path / ".kivel/listen.toml"));
  EXPECT_FALSE(fs::exists(home.path / ".kivel/listen_api_key"));

  home.put(".kivel/listen.toml", "api_key = = \"k\"\n");
  ::setenv("KIVEL_LISTEN_API_KEY", "k", 1);
  testing::internal::CaptureStderr();
  // Broken TOML gives a warning, and the key from the environment still counts.
  EXPECT_TRUE(hosted_listen_configured());
  const std::string warning = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(warning.starts_with("kivel-listen: config file " + (home.path / ".kivel/listen.toml").string() +
                                  " is invalid TOML: "))
      << warning;
  auto blocked = install_listen_value(ListenSetting::url, "https://x");
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().kind, kivel::platform::IoErrorKind::invalid_data);
  // The failed install leaves the unreadable file as it was, so the user's text is not lost.
  EXPECT_EQ(home.read(".kivel/listen.toml"), "api_key = = \"k\"\n");
}

TEST(ListenConfig, DropFilesAndBundles) {
  Home home;
  home.put("Downloads/listen_url.txt", "https://d\n");
  home.put("Desktop/listen_url", "https://e\n");
  home.put("Desktop/Listen_API_Key.TXT", "# only\n");
  // A directory with a matching name must not be reported as a drop file.
  fs::create_directories(home.path / "Downloads/listen_api_key");
  const auto found = discover_listen_drop_files(listen_drop_dirs());
  // The URL is found in both folders but reported once, from Downloads.
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].setting, ListenSetting::url);
  EXPECT_EQ(found[0].path, (home.path / "Downloads/listen_url.txt").string());
  // Names match without regard to case. Contents are not examined until the install, which then
  // fails on the comment-only file.
  EXPECT_EQ(found[1].path, (home.path / "Desktop/Listen_API_Key.TXT").string());
  EXPECT_EQ(install_listen_drop_file(found[1].setting, found[1].path).error().message, "listen config file is empty");
  ASSERT_TRUE(install_listen_drop_file(found[0].setting, found[0].path));
  EXPECT_EQ(home.read(".kivel/listen.toml"), "url = \"https://d\"\n");

  home.put("bundle/listen.toml", "api_key = \" \"\n");
  // A blank value in the bundle installs nothing, but the call still succeeds and returns the
  // target path.
  EXPECT_EQ(*install_listen_toml_from((home.path / "bundle/listen.toml").string()),
            (home.path / ".kivel/listen.toml").string());
  EXPECT_EQ(home.read(".kivel/listen.toml"), "url = \"https://d\"\n");
  home.put("bundle/listen.toml", "api_key = \"k\"\nmodel = \"m\"\nother = 1\n");
  ASSERT_TRUE(install_listen_toml_from((home.path / "bundle/listen.toml").string()));
  // The existing url is kept, model and api_key are added, and the unknown key is not copied.
  EXPECT_EQ(home.read(".kivel/listen.toml"), "url = \"https://d\"\nmodel = \"m\"\napi_key = \"k\"\n");
  home.put("bundle/listen.toml", "[");
  EXPECT_EQ(install_listen_toml_from((home.path / "bundle/listen.toml").string()).error().kind,
            kivel::platform::IoErrorKind::invalid_data);
}

}  // namespace
