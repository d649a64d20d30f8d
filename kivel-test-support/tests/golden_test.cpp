#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "kivel/test_support/golden.hpp"
#include "kivel/test_support/skip.hpp"
#include "kivel/test_support/temp_dir.hpp"

#include <X11/Xlib.h>

namespace kivel::test_support {
namespace {

RgbaImage gradient(std::uint32_t w, std::uint32_t h) {
  RgbaImage img{w, h, {}};
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      img.rgba.insert(img.rgba.end(), {static_cast<std::uint8_t>(x * 7), static_cast<std::uint8_t>(y * 11),
                                       static_cast<std::uint8_t>(x + y), static_cast<std::uint8_t>(255 - x)});
    }
  }
  return img;
}

TEST(GoldenPng, WritesAndReadsBackEveryChannel) {
  TempDir dir("kivel-golden");
  const RgbaImage img = gradient(5, 3);
  ASSERT_TRUE(write_png(dir.path / "sub" / "g.png", img).has_value());
  auto back = read_png(dir.path / "sub" / "g.png");
  ASSERT_TRUE(back.has_value()) << back.error();
  EXPECT_EQ(back->width, 5u);
  EXPECT_EQ(back->height, 3u);
  EXPECT_EQ(back->rgba, img.rgba);
  EXPECT_FALSE(read_png(dir.path / "missing.png").has_value());
  EXPECT_FALSE(write_png(dir.path / "bad.png", RgbaImage{2, 2, std::vector<std::uint8_t>(3)}).has_value());

  const RgbaImage part = crop(img, 3, 1, 10, 1);
  EXPECT_EQ(part.width, 2u);
  EXPECT_EQ(part.height, 1u);
  EXPECT_EQ(part.rgba, std::vector<std::uint8_t>(img.rgba.begin() + (5 + 3) * 4, img.rgba.begin() + (5 + 5) * 4));
  EXPECT_EQ(crop(img, 5, 0, 1, 1).rgba.size(), 0u);
}

// 1,000 pixels, so the default fraction allows two beyond the channel tolerance.
TEST(GoldenCompare, ToleranceFractionFailureFilesAndUpdate) {
  TempDir dir("kivel-golden");
  const RgbaImage golden = gradient(40, 25);
  const GoldenFiles files{dir.path / "g" / "panel.png", dir.path / "out"};
  ASSERT_TRUE(write_png(files.golden, golden).has_value());

  const auto changed = [&](int pixels, int by) {
    RgbaImage img = golden;
    for (int p = 0; p < pixels; ++p) {
      auto& c = img.rgba[static_cast<std::size_t>(p) * 37 * 4 + 1];
      c = static_cast<std::uint8_t>(c + by <= 255 ? c + by : c - by);
    }
    return img;
  };
  struct Case {
    int pixels, by;
    bool pass;
  };
  for (const Case c : {Case{0, 0, true}, Case{1000 / 37, 2, true}, Case{2, 60, true}, Case{3, 60, false},
                       Case{1000 / 37, 3, false}}) {
    std::filesystem::remove_all(files.out_dir);
    const auto r = compare_with_golden(changed(c.pixels, c.by), files, {}, false);
    EXPECT_EQ(static_cast<bool>(r), c.pass) << c.pixels << " by " << c.by << ": " << r.message();
    EXPECT_EQ(std::filesystem::exists(files.out_dir / "panel.diff.png"), !c.pass);
    if (!c.pass) {
      const std::string m = r.message();
      EXPECT_NE(m.find((files.out_dir / "panel.actual.png").string()), std::string::npos) << m;
      EXPECT_NE(m.find((files.out_dir / "panel.diff.png").string()), std::string::npos) << m;
      auto diff = read_png(files.out_dir / "panel.diff.png");
      ASSERT_TRUE(diff.has_value());
      EXPECT_EQ(diff->rgba[0], 255);  // the first changed pixel is marked red
      EXPECT_EQ(diff->rgba[1], 0);
      auto kept = read_png(files.out_dir / "panel.actual.png");
      ASSERT_TRUE(kept.has_value());
      EXPECT_EQ(kept->rgba, changed(c.pixels, c.by).rgba);
    }
  }
  // A size change or a missing golden fails and keeps the actual image.
  const auto smaller = compare_with_golden(gradient(40, 24), files, {}, false);
  EXPECT_FALSE(smaller);
  EXPECT_NE(std::string(smaller.message()).find("40 x 24"), std::string::npos) << smaller.message();
  const GoldenFiles missing{dir.path / "g" / "none.png", dir.path / "out"};
  EXPECT_FALSE(compare_with_golden(golden, missing, {}, false));
  EXPECT_TRUE(std::filesystem::exists(dir.path / "out" / "none.actual.png"));
  // Updating writes the golden, which then matches.
  EXPECT_TRUE(compare_with_golden(golden, missing, {}, true));
  EXPECT_TRUE(compare_with_golden(golden, missing, {.channel = 0, .differing_fraction = 0}, false));
}

// The xwd + convert path reads a window's colour exactly (no gamma or colour-space change).
TEST(GoldenGrab, AnXWindowReadsBackItsColour) {
  if (std::getenv("DISPLAY") == nullptr) KIVEL_SKIP() << "no X display";
  Display* d = XOpenDisplay(nullptr);
  ASSERT_NE(d, nullptr);
  XSetWindowAttributes attrs{};
  attrs.background_pixel = 0x203040;
  attrs.override_redirect = True;
  const Window w = XCreateWindow(d, DefaultRootWindow(d), 1700, 20, 40, 30, 0, CopyFromParent, InputOutput,
                                 CopyFromParent, CWBackPixel | CWOverrideRedirect, &attrs);
  XMapRaised(d, w);
  XSync(d, False);
  std::expected<RgbaImage, std::string> grabbed;
  bool exact = false;
  for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
       !exact && std::chrono::steady_clock::now() < until;) {
    XRaiseWindow(d, w);
    XClearWindow(d, w);
    XSync(d, False);
    grabbed = grab_x11_window(w);
    exact = grabbed && grabbed->width == 40 && grabbed->height == 30 &&
            grabbed->rgba == [] {
              std::vector<std::uint8_t> v;
              for (int p = 0; p < 40 * 30; ++p) v.insert(v.end(), {0x20, 0x30, 0x40, 0xFF});
              return v;
            }();
    if (!exact) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  XDestroyWindow(d, w);
  XCloseDisplay(d);
  ASSERT_TRUE(grabbed.has_value()) << grabbed.error();
  EXPECT_TRUE(exact) << grabbed->width << " x " << grabbed->height << " first pixel " << int{grabbed->rgba[0]} << ","
                     << int{grabbed->rgba[1]} << "," << int{grabbed->rgba[2]} << "," << int{grabbed->rgba[3]};
  EXPECT_FALSE(grab_x11_window(0x7ffffff0).has_value());
}

}  // namespace
}  // namespace kivel::test_support
