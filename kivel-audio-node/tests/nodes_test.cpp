#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "kivel/audio_node/audio_node.hpp"
#include "render.hpp"

namespace an = kivel::audio_node;
using namespace kivel::audio_node::test;

TEST(Nodes, ArithmeticTable) {
  struct Case {
    const char* name;
    an::UnitPtr unit;
    std::vector<float> in;
    float expect;
  };
  std::vector<Case> cases;
  cases.push_back({"adder", std::make_unique<an::Adder>(), {1.5f, 2.0f}, 3.5f});
  cases.push_back({"product", std::make_unique<an::Product>(), {1.5f, -2.0f}, -3.0f});
  cases.push_back({"average", std::make_unique<an::Average>(), {1.0f, 2.0f}, 1.5f});
  cases.push_back({"scale", std::make_unique<an::Scale>(2.0f, -1.0f), {0.5f}, 0.0f});
  cases.push_back({"clamp low", std::make_unique<an::Clamp>(0.0f, 1.0f), {-0.5f}, 0.0f});
  cases.push_back({"clamp high", std::make_unique<an::Clamp>(0.0f, 1.0f), {1.5f}, 1.0f});
  cases.push_back({"abs", std::make_unique<an::Abs>(), {-0.25f}, 0.25f});
  cases.push_back({"db 0", std::make_unique<an::DbToAmp>(), {0.0f}, 1.0f});
  cases.push_back({"db 20", std::make_unique<an::DbToAmp>(), {20.0f}, 10.0f});
  cases.push_back({"keep first", std::make_unique<an::KeepFirst>(3), {4.0f, 5.0f, 6.0f}, 4.0f});
  for (auto& c : cases) {
    std::vector<float> out(1);
    c.unit->tick(c.in, out);
    EXPECT_NEAR(out[0], c.expect, 1e-5f) << c.name;
    auto block = render_blocks(*c.unit, 8, [&](std::size_t ch, std::size_t) { return c.in[ch]; });
    EXPECT_NEAR(block[0][7], c.expect, 1e-5f) << c.name;
  }
  an::DbToAmp db;
  EXPECT_NEAR(db.filter_mono(-6.0f), 0.501f, 1e-3);
  an::Clamp clamp(0.0f, 1.0f);
  EXPECT_TRUE(std::isnan(clamp.filter_mono(NAN)));
  an::Split split(3);
  std::vector<float> three(3);
  split.tick(std::vector<float>{0.7f}, three);
  EXPECT_EQ(three, (std::vector<float>{0.7f, 0.7f, 0.7f}));
}

TEST(Nodes, TickDelayAndConstantSetting) {
  an::TickDelay d;
  EXPECT_FLOAT_EQ(d.filter_mono(1.0f), 0.0f);
  EXPECT_FLOAT_EQ(d.filter_mono(2.0f), 1.0f);
  auto blocks = render_blocks(d, 10, [](std::size_t, std::size_t s) { return float(s); }, 3);
  EXPECT_FLOAT_EQ(blocks[0][0], 2.0f);  // carried over from the ticks above
  EXPECT_FLOAT_EQ(blocks[0][5], 4.0f);
  an::Constant k(std::vector<float>{1.0f, 2.0f});
  EXPECT_EQ(k.outputs(), 2u);
  k.set(an::Setting::value(5.0f));
  EXPECT_FLOAT_EQ(k.get_stereo()[0], 5.0f);
  EXPECT_FLOAT_EQ(k.get_stereo()[1], 2.0f);
}

TEST(Shared, ReaderReadsOncePerBlockAndOncePerTick) {
  an::SharedValue cell(0.25f);
  an::SharedReader reader(cell);
  EXPECT_EQ(cell.use_count(), 2);
  an::AudioBuffer in(1), out(1);
  reader.process(64, in.ref(), out.mut());
  EXPECT_FLOAT_EQ(out.channel(0)[0], 0.25f);
  EXPECT_FLOAT_EQ(out.channel(0)[63], 0.25f);
  cell.set(0.5f);
  EXPECT_FLOAT_EQ(reader.get_mono(), 0.5f);
  // Copies share the cell; the cell lives as long as any handle.
  auto copy = reader.clone();
  EXPECT_EQ(cell.use_count(), 3);
  {
    an::SharedValue temp(1.0f);
    an::SharedReader r2(temp);
    temp = an::SharedValue(2.0f);
    EXPECT_FLOAT_EQ(r2.get_mono(), 1.0f);
  }
  // The monitor passes its input and stores the block's last sample.
  an::SharedValue mon_cell(0.0f);
  an::SharedMonitor mon(mon_cell);
  auto y = render_blocks(mon, 10, [](std::size_t, std::size_t s) { return float(s); });
  EXPECT_FLOAT_EQ(y[0][9], 9.0f);
  EXPECT_FLOAT_EQ(mon_cell.value(), 9.0f);
  EXPECT_FLOAT_EQ(mon.filter_mono(3.5f), 3.5f);
  EXPECT_FLOAT_EQ(mon_cell.value(), 3.5f);
}

TEST(Shared, WritesFromAnotherThreadArriveWhole) {
  an::SharedValue cell(0.0f);
  an::SharedReader reader(cell);
  std::thread writer([cell] {
    for (int i = 0; i < 20000; ++i) cell.set(i % 2 == 0 ? 1.0f : -1.0f);
  });
  for (int i = 0; i < 20000; ++i) {
    const float v = reader.get_mono();
    ASSERT_TRUE(v == 0.0f || v == 1.0f || v == -1.0f);
  }
  writer.join();
}

// A bounded handle reads the shared cell held to its range, a non-finite value as its fallback;
// a second bound narrows the first, and the plain handle still reads the cell as written.
TEST(Shared, BoundedHandlesHoldWhatTheyRead) {
  const an::SharedValue cell(0.0f);
  const an::SharedValue arg = cell.bounded(-48.0f, 48.0f, 0.0f);
  const an::SharedValue narrow = an::SharedValue(cell).bounded(-6.0f, 6.0f, -3.0f).bounded(-48.0f, 48.0f);
  const an::SharedValue outside = cell.bounded(10.0f, 20.0f, 50.0f);
  const an::SharedValue no_default = cell.bounded(-0.95f, 0.95f);
  const an::SharedValue above_zero = cell.bounded(20.0f, 20000.0f);
  struct Case {
    float written, plain, arg, narrow, outside;
  };
  const Case cases[] = {
      {3.0f, 3.0f, 3.0f, 3.0f, 10.0f},
      {800.0f, 800.0f, 48.0f, 6.0f, 20.0f},
      {-1e30f, -1e30f, -48.0f, -6.0f, 10.0f},
      {INFINITY, INFINITY, 0.0f, -3.0f, 20.0f},
      {-INFINITY, -INFINITY, 0.0f, -3.0f, 20.0f},
  };
  for (const Case& c : cases) {
    cell.set(c.written);
    EXPECT_EQ(cell.value(), c.plain) << c.written;
    EXPECT_EQ(arg.value(), c.arg) << c.written;
    EXPECT_EQ(narrow.value(), c.narrow) << c.written;
    EXPECT_EQ(outside.value(), c.outside) << c.written;
  }
  cell.set(std::nanf(""));
  EXPECT_TRUE(std::isnan(cell.value()));
  EXPECT_EQ(arg.value(), 0.0f);
  EXPECT_EQ(narrow.value(), -3.0f);
  EXPECT_EQ(outside.value(), 20.0f);
  // No fallback given: 0, or the end nearest it.
  EXPECT_EQ(no_default.value(), 0.0f);
  EXPECT_EQ(above_zero.value(), 20.0f);
  EXPECT_TRUE(narrow.same_cell(cell));
}

TEST(Map, RunsTheFunctionPerSampleOverBlocks) {
  auto m = an::map_node([](float x) { return std::tanh(2.0f * x); });
  auto y = render_blocks(*m, 100, [](std::size_t, std::size_t s) { return float(s) * 0.01f - 0.5f; }, 29);
  for (std::size_t s = 0; s < 100; ++s) ASSERT_FLOAT_EQ(y[0][s], std::tanh(2.0f * (float(s) * 0.01f - 0.5f)));
  auto m2 = an::map2_node([](float a, float b) { return a - b; });
  EXPECT_FLOAT_EQ(m2->filter_stereo(3.0f, 1.0f)[0], 2.0f);
}

TEST(Combinators, ScaleByNetAndDriverAttachment) {
  // x * net: series(stack(pass, net), product) with a constant net of 0 and of 1.
  for (float g : {0.0f, 1.0f, 0.5f}) {
    auto scaled = an::series(an::stack(std::make_unique<an::Pass>(), std::make_unique<an::Constant>(g)),
                             std::make_unique<an::Product>());
    ASSERT_TRUE(scaled);
    EXPECT_EQ((*scaled)->inputs(), 1u);
    EXPECT_FLOAT_EQ((*scaled)->filter_mono(0.8f), 0.8f * g);
  }
  // A driver in bus(pass, driver) leaves the effect's output unchanged and keeps its cell current.
  an::SharedValue cell(0.0f);
  auto driver = an::series(an::series(std::make_unique<an::Scale>(2.0f), std::make_unique<an::SharedMonitor>(cell)),
                           std::make_unique<an::Scale>(0.0f));
  auto attached = an::series(an::bus(std::make_unique<an::Pass>(), std::move(driver)), std::make_unique<an::Scale>(3.0f));
  ASSERT_TRUE(attached);
  auto y = render_blocks(**attached, 64, [](std::size_t, std::size_t s) { return float(s); });
  EXPECT_FLOAT_EQ(y[0][10], 30.0f);
  EXPECT_FLOAT_EQ(cell.value(), 126.0f);
}

TEST(Feedback, FlushesDenormalsInsideAndRestoresTheCallersMode) {
  an::Feedback fb(std::make_unique<an::Scale>(0.5f));
  auto y = render_blocks(fb, 64, [](std::size_t, std::size_t s) { return s == 0 ? 1e-30f : 0.0f; });
  EXPECT_GT(y[0][20], 0.0f);
  // 1e-30 halved 27 times is below the smallest normal float; flushed, it is exactly 0.
  for (std::size_t s = 30; s < 64; ++s) ASSERT_EQ(y[0][s], 0.0f) << s;
  // The caller's mode is untouched: denormal arithmetic outside still works.
  volatile float tiny = 1e-38f;
  volatile float smaller = tiny * 0.01f;
  EXPECT_GT(smaller, 0.0f);
}

// A caller that hands over fewer channels than a unit takes: the channels it gave are heard,
// the missing ones read as silence.
TEST(Nodes, MissingInputChannelsReadAsSilenceOnly) {
  an::Pass pass(2);
  an::AudioBuffer in(1);
  an::AudioBuffer out(2);
  std::fill_n(in.mut().channel(0), an::kMaxBlock, 0.5f);
  pass.process(16, in.ref(), out.mut());
  EXPECT_EQ(out.ref().at(0, 15), 0.5f);
  EXPECT_EQ(out.ref().at(1, 15), 0.0f);
}
