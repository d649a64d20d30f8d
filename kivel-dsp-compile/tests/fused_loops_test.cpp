// The effect loops that run in one unit against the same loops built of library nodes: both must
// render the same samples, whatever the arguments, the block sizes, the sample rate, a host slot
// moving under them or a sample that is not a number.
#include <cmath>
#include <functional>
#include <vector>

#include "kivel/audio_node/shared.hpp"
#include "../src/effects/effects.hpp"
#include "support.hpp"

namespace kivel::dsp_compile {
namespace {

using audio_node::SharedValue;

// Noise with an impulse, a NaN, an infinity and a loud stretch in it, then a silent tail.
std::vector<float> hostile_input(std::size_t frames) {
  // The fixed indices reach up to 2299, so the noise half must be longer than that: callers need
  // at least 4600 frames. With 12000 frames the noise fills 0 to 5999.
  auto x = test::noise(frames / 2);
  x[0] = 1.0f;
  x[700] = NAN;
  x[1500] = INFINITY;
  for (std::size_t i = 2000; i < 2300; ++i) x[i] *= 40.0f;
  // Growing back to the full length appends zeros, so whatever the loop still holds after the NaN,
  // the infinity and the loud stretch is compared with no input to mask it.
  x.resize(frames, 0.0f);
  return x;
}

// Renders through `unit` in blocks of `block` at `rate`; `before(start)` runs before each block.
std::vector<float> render(audio_node::AudioUnit& unit, const std::vector<float>& x, double rate, std::size_t block,
                          const std::function<void(std::size_t)>& before) {
  // The rate goes in before allocation, and nothing here calls reset. A unit rendered twice
  // therefore enters the second run with what the first left in it, unless the caller resets it in
  // between.
  unit.set_sample_rate(rate);
  unit.allocate();
  audio_node::AudioBuffer in(1), out(unit.outputs());
  std::vector<float> y;
  for (std::size_t start = 0; start < x.size(); start += block) {
    // The last block may be short: 12000 frames in blocks of 17 give 705 full blocks and one of
    // 15. Without the minimum the copy would read past the end of x.
    const std::size_t n = std::min(block, x.size() - start);
    before(start);
    std::copy_n(x.data() + start, n, in.channel(0));
    unit.process(n, in.ref(), out.mut());
    // Keeps the first output alone; the buffer has room for every output of the unit, but a test
    // that wants the second has to drive the unit itself.
    y.insert(y.end(), out.channel(0), out.channel(0) + n);
  }
  return y;
}

// Equal, or both NaN (the dry path carries a NaN input sample through).
bool same(float a, float b) { return a == b || (std::isnan(a) && std::isnan(b)); }

// Compares exactly, with no tolerance, so a fused loop must keep the float operations of its
// network down to the rounding. Sizes are checked first because the loop indexes both vectors by
// the length of the first. A failed assertion leaves this helper only; the calling test goes on.
void expect_same(const std::vector<float>& fused, const std::vector<float>& network, const char* what) {
  ASSERT_EQ(fused.size(), network.size());
  for (std::size_t i = 0; i < fused.size(); ++i) {
    ASSERT_TRUE(same(fused[i], network[i])) << what << " at " << i << ": " << fused[i] << " vs " << network[i];
  }
}

// One phaser setup; `what` names it in failure messages. The rate and feedback go to both builders
// unchanged, so values out of range, negative or NaN must be treated alike by the two.
struct Case {
  const char* what;
  float rate, feedback;
  double sample_rate;
  std::size_t block;
};

TEST(FusedLoops, PhaserRendersWhatItsNetworkRenders) {
  const Case setups[] = {
      {"frozen", 0.0f, 0.7f, 44100.0, 64},         {"swept", 2.0f, 0.7f, 44100.0, 64},
      {"negative loop", 0.5f, -0.9f, 48000.0, 64}, {"over range", 1.0f, 3.0f, 96000.0, 64},
      {"odd blocks", 3.0f, 0.5f, 44100.0, 17},     {"one sample", 0.7f, 0.8f, 44100.0, 1},
      {"backwards rate", -1.5f, 0.6f, 44100.0, 64}, {"NaN feedback", 1.0f, NAN, 44100.0, 64},
  };
  const auto x = hostile_input(12000);
  for (const Case& s : setups) {
    // Each case builds a fresh pair, so no state passes from one setup to the next, and the pair
    // differs only in which builder made it.
    auto fused = effects::build_phaser(ParamSource::constant(s.rate), ParamSource::constant(s.feedback));
    auto network = effects::build_phaser_network(ParamSource::constant(s.rate), ParamSource::constant(s.feedback));
    ASSERT_TRUE(fused && network) << s.what;
    const auto none = [](std::size_t) {};
    expect_same(render(**fused, x, s.sample_rate, s.block, none), render(**network, x, s.sample_rate, s.block, none),
                s.what);
  }
}

// Host slots for both arguments, moved between blocks (the rate through 0 and back, the feedback
// past the clamp), then a reset and a second render at another rate.
TEST(FusedLoops, PhaserFollowsMovingSlotsAsItsNetworkDoes) {
  // Both units read the same two slots, so they cannot be rendered side by side with separate
  // settings. They run one after the other, and `move` sets the slots from the block start alone,
  // which gives both the same values at the same block.
  SharedValue rate(0.0f), feedback(0.5f);
  auto fused = effects::build_phaser(ParamSource::live(rate), ParamSource::live(feedback));
  auto network = effects::build_phaser_network(ParamSource::live(rate), ParamSource::live(feedback));
  ASSERT_TRUE(fused && network);
  const auto x = hostile_input(16000);
  const auto move = [&](std::size_t start) {
    // The division is done in integers and cast before 1 is taken away, as an unsigned 0 - 1 would
    // wrap. Rate steps through -1, 0, 1, 2, 3 every 640 samples and feedback from -0.9 to 0.9
    // every 960. At start 1984 the steps are 3 and 2, giving rate 2 and feedback -0.3.
    rate.set(static_cast<float>((start / 640) % 5) - 1.0f);
    feedback.set(static_cast<float>((start / 960) % 7) * 0.3f - 0.9f);
  };
  for (const double sample_rate : {44100.0, 32000.0}) {
    const auto a = render(**fused, x, sample_rate, 64, move);
    const auto b = render(**network, x, sample_rate, 64, move);
    expect_same(a, b, "moving slots");
    (*fused)->reset();
    (*network)->reset();
  }
}


// One reverb setup. The room factor is a plain float fixed when the unit is built, while time and
// damping are wrapped as parameter sources, which is why only those two move in the slot test
// below.
struct CombCase {
  const char* what;
  float room_factor, time, damping;
  double sample_rate;
  std::size_t block;
};

TEST(FusedLoops, ConstantRoomReverbRendersWhatItsNetworkRenders) {
  const CombCase cases[] = {
      {"room 20", 1.0f, 2.0f, 0.5f, 44100.0, 64},      {"small room", 0.05f, 0.5f, 0.0f, 44100.0, 64},
      {"short line, odd blocks", 0.05f, 8.0f, 1.0f, 48000.0, 17}, {"long time", 2.5f, 60.0f, 0.3f, 96000.0, 64},
      {"one sample", 1.0f, 1.0f, 0.7f, 44100.0, 1},   {"NaN arguments", 1.0f, NAN, NAN, 44100.0, 64},
      {"out of range", 1.0f, -4.0f, 3.0f, 22050.0, 64},
  };
  const auto x = hostile_input(12000);
  for (const CombCase& c : cases) {
    const auto time = ParamSource::constant(c.time);
    const auto damping = ParamSource::constant(c.damping);
    // The builders must accept NaN and out-of-range constants too: a refusal fails the assertion
    // below before anything is rendered.
    auto fused = effects::reverb_fixed_wet(c.room_factor, time, damping);
    auto network = effects::reverb_fixed_wet_network(c.room_factor, time, damping);
    ASSERT_TRUE(fused && network) << c.what;
    const auto none = [](std::size_t) {};
    expect_same(render(**fused, x, c.sample_rate, c.block, none), render(**network, x, c.sample_rate, c.block, none),
                c.what);
  }
}

TEST(FusedLoops, ConstantRoomReverbFollowsMovingSlotsAsItsNetworkDoes) {
  SharedValue time(2.0f), damping(0.5f);
  const auto x = hostile_input(16000);
  const auto move = [&](std::size_t start) {
    // Time steps through 0, 0.7, 1.4, 2.1, 2.8 and damping through -0.2, 0.2, 0.6, 1.0, so both a
    // zero time and a negative damping occur. At start 2880 the steps are 4 and 3, giving 2.8 and
    // 1.0.
    time.set(static_cast<float>((start / 640) % 5) * 0.7f);
    damping.set(static_cast<float>((start / 960) % 4) * 0.4f - 0.2f);
  };
  auto fused = effects::reverb_fixed_wet(1.0f, ParamSource::live(time), ParamSource::live(damping));
  auto network = effects::reverb_fixed_wet_network(1.0f, ParamSource::live(time), ParamSource::live(damping));
  ASSERT_TRUE(fused && network);
  // The same rate twice keeps what the lines hold; another rate makes them again.
  for (const double sample_rate : {44100.0, 44100.0, 32000.0}) {
    expect_same(render(**fused, x, sample_rate, 64, move), render(**network, x, sample_rate, 64, move),
                "moving slots");
  }
  (*fused)->reset();
  (*network)->reset();
  // The reset comes while the units are still set to 32000 Hz, and this render then changes the
  // rate as well, so the comparison covers a reset followed by a new rate.
  expect_same(render(**fused, x, 44100.0, 64, move), render(**network, x, 44100.0, 64, move), "after reset");
}


// The fixed ping-pong's block path against its own sample-by-sample path, both outputs, for lines
// longer and shorter than a block (a low rate makes the 20 ms line 2 samples long).
TEST(FusedLoops, FixedPingPongBlocksRenderWhatItsSamplesRender) {
  const auto x = hostile_input(12000);
  // The line length in samples is time times rate: 0.02 s at 1000 Hz is 20 samples, shorter than a
  // block of 64 but longer than one of 17, while 0.1 s at 48000 Hz is 4800.
  for (const double sample_rate : {44100.0, 48000.0, 1000.0, 100.0}) {
    for (const std::size_t block : {std::size_t{64}, std::size_t{17}, std::size_t{1}}) {
      for (const float time : {0.02f, 0.05f, 0.1f}) {
        auto blocks = effects::build_ping_pong(time, 0.7f);
        auto samples = effects::build_ping_pong(time, 0.7f);
        ASSERT_TRUE(blocks && samples);
        // Both copies get the same rate and allocation before any audio, so they differ only in
        // being driven by process or by tick.
        for (audio_node::AudioUnit* u : {blocks->get(), samples->get()}) {
          u->set_sample_rate(sample_rate);
          u->allocate();
        }
        audio_node::AudioBuffer in(1), out(2);
        for (std::size_t start = 0; start < x.size(); start += block) {
          const std::size_t n = std::min(block, x.size() - start);
          std::copy_n(x.data() + start, n, in.channel(0));
          (*blocks)->process(n, in.ref(), out.mut());
          // Ticks the second unit through the very samples the block just covered, so both stand
          // at the same position when the next block starts.
          for (std::size_t i = 0; i < n; ++i) {
            float y[2];
            (*samples)->tick(std::span<const float>(x.data() + start + i, 1), y);
            for (std::size_t c = 0; c < 2; ++c) {
              ASSERT_TRUE(same(out.channel(c)[i], y[c])) << sample_rate << " Hz, block " << block << ", at " << start + i;
            }
          }
        }
      }
    }
  }
}


// The ensemble's shared LFOs against each side built with LFOs of its own.
TEST(FusedLoops, EnsembleWithSharedLfosRendersWhatItsSidesRender) {
  // The side builder takes a sign: +1 must match the first output of the shared network and -1 the
  // second.
  SharedValue rate(0.5f), depth(0.5f);
  auto shared = effects::ensemble_wet(ParamSource::live(rate), ParamSource::live(depth));
  auto plus = effects::ensemble_side(1.0f, ParamSource::live(rate), ParamSource::live(depth));
  auto minus = effects::ensemble_side(-1.0f, ParamSource::live(rate), ParamSource::live(depth));
  ASSERT_TRUE(shared && plus && minus);
  const auto x = hostile_input(16000);
  const auto move = [&](std::size_t start) {
    // Rate runs from -1 to 4.2 in steps of 1.3 and depth from -0.2 to 1.3 in steps of 0.5. With
    // blocks of 23 the first rate step comes at start 644, the first block start past 640, so the
    // reference sides must use the same block size.
    rate.set(static_cast<float>((start / 640) % 5) * 1.3f - 1.0f);
    depth.set(static_cast<float>((start / 960) % 4) * 0.5f - 0.2f);
  };
  for (const std::size_t block : {std::size_t{64}, std::size_t{23}}) {
    // Both sides of the shared network, rendered twice with the same slot moves.
    const auto left = render(**shared, x, 48000.0, block, move);
    (*shared)->reset();
    // The helper returns only the first output, so the second is gathered by hand. This loop has
    // to set the slots before each block just as the helper does, and the reset above lets the
    // LFOs start over as they did for the left side.
    audio_node::AudioBuffer in(1), out(2);
    std::vector<float> right;
    (*shared)->set_sample_rate(48000.0);
    for (std::size_t start = 0; start < x.size(); start += block) {
      const std::size_t n = std::min(block, x.size() - start);
      move(start);
      std::copy_n(x.data() + start, n, in.channel(0));
      (*shared)->process(n, in.ref(), out.mut());
      right.insert(right.end(), out.channel(1), out.channel(1) + n);
    }
    (*shared)->reset();
    expect_same(left, render(**plus, x, 48000.0, block, move), "plus side");
    expect_same(right, render(**minus, x, 48000.0, block, move), "minus side");
    (*plus)->reset();
    (*minus)->reset();
  }
}


TEST(FusedLoops, FlangerRendersWhatItsNetworkRenders) {
  // The table covers a still sweep (rate 0), a feedback of 3, a range whose low end lies above its
  // high end (0.01 and 0.002) and NaN for everything but the rate.
  const struct {
    const char* what;
    float rate, feedback, lo, hi;
    double sample_rate;
    std::size_t block;
  } cases[] = {
      {"sweeping", 0.3f, 0.5f, 0.001f, 0.005f, 48000.0, 64}, {"held", 0.0f, 0.9f, 0.002f, 0.004f, 44100.0, 64},
      {"over range", 2.0f, 3.0f, 0.0f, 0.03f, 96000.0, 17}, {"reversed range", 1.0f, -0.7f, 0.01f, 0.002f, 44100.0, 1},
      {"NaN", 1.0f, NAN, NAN, NAN, 22050.0, 64},
  };
  const auto x = hostile_input(12000);
  const auto none = [](std::size_t) {};
  for (const auto& c : cases) {
    const auto rate = ParamSource::constant(c.rate);
    const auto feedback = ParamSource::constant(c.feedback);
    // This pair takes the sweep range as plain floats. The pair further down takes the same
    // numbers as parameter sources, so each row checks both forms of the flanger against their
    // networks.
    auto fused = effects::build_flanger_fixed(rate, feedback, c.lo, c.hi);
    auto network = effects::build_flanger_fixed_network(rate, feedback, c.lo, c.hi);
    ASSERT_TRUE(fused && network) << c.what;
    expect_same(render(**fused, x, c.sample_rate, c.block, none), render(**network, x, c.sample_rate, c.block, none),
                c.what);
    const auto lo = ParamSource::constant(c.lo);
    const auto hi = ParamSource::constant(c.hi);
    auto live = effects::build_flanger(rate, feedback, lo, hi);
    auto live_network = effects::build_flanger_network(rate, feedback, lo, hi);
    ASSERT_TRUE(live && live_network) << c.what;
    expect_same(render(**live, x, c.sample_rate, c.block, none),
                render(**live_network, x, c.sample_rate, c.block, none), c.what);
  }
}

TEST(FusedLoops, FlangerFollowsMovingSlotsAsItsNetworkDoes) {
  SharedValue rate(0.5f), feedback(0.5f), lo(0.001f), hi(0.005f);
  auto fused = effects::build_flanger(ParamSource::live(rate), ParamSource::live(feedback), ParamSource::live(lo),
                                      ParamSource::live(hi));
  auto network = effects::build_flanger_network(ParamSource::live(rate), ParamSource::live(feedback),
                                                ParamSource::live(lo), ParamSource::live(hi));
  ASSERT_TRUE(fused && network);
  const auto x = hostile_input(16000);
  const auto move = [&](std::size_t start) {
    rate.set(static_cast<float>((start / 640) % 5) - 1.0f);
    feedback.set(static_cast<float>((start / 960) % 7) * 0.3f - 0.9f);
    // The ends of the range step at different times, so they meet and cross. At start 0 both are
    // 0; at start 2816 lo is at step 2 (0.008) while hi has wrapped to step 0, which turns the
    // range around.
    lo.set(static_cast<float>((start / 1280) % 3) * 0.004f);
    hi.set(static_cast<float>((start / 704) % 4) * 0.007f);
  };
  // Both units are reset after each rate, so the second pass compares them from a cleared state.
  for (const double sample_rate : {48000.0, 32000.0}) {
    expect_same(render(**fused, x, sample_rate, 64, move), render(**network, x, sample_rate, 64, move),
                "moving slots");
    (*fused)->reset();
    (*network)->reset();
  }
}

}  // namespace
}  // namespace kivel::dsp_compile
