#pragma once
// Generators: sine, ramp (phase accumulator), band-limited wavetables, their oscillator and the
// bank of such oscillators side by side, the pulse oscillator, white, pink and brown noise, and
// the one-pole lowpass.

#include <array>
#include <cmath>
#include <complex>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "kivel/audio_node/unit.hpp"

namespace kivel::audio_node {

// Reduces a phase in cycles into [0, 1): the remainder of u by 1 (f32 fmod), plus 1 when negative.
float wrap_phase(float u);

// Phase reduction for the f64 accumulators; NaN becomes 0 so an oscillator never stays broken.
inline double wrap01(double p) {
  if (!(p >= 0.0 && p < 1.0)) {
    p -= std::floor(p);
    if (!(p >= 0.0 && p < 1.0)) p = 0.0;
  }
  return p;
}

// One sample of the sine oscillator: sin(2 pi phase), then the phase advances by freq * period.
inline float sine_step(double& phase, float freq, double period) {
  const float y = std::sin(6.2831855f * static_cast<float>(phase));
  phase = wrap01(phase + static_cast<double>(freq) * period);
  return y;
}

// Sine oscillator: 1 input (frequency in Hz), 1 output: y = sin(2 pi phase); the phase then
// advances by frequency / sr and wraps into [0, 1). Starts at the start phase (default 0) after
// construction and every reset; Setting::start_phase changes it.
class Sine final : public UnitImpl<Sine> {
 public:
  static constexpr std::uint64_t kId = 0x4B49564C00000301;
  explicit Sine(float start_phase = 0.0f);
  std::uint64_t id() const override { return kId; }
  void reset() override { phase_ = start_phase_; }
  void set_sample_rate(double sample_rate) override { sample_duration_ = 1.0 / clamp_sample_rate(sample_rate); }
  void set(const Setting& setting) override;
  // With a held frequency the phase is a clock: rest_skip moves it on by the same steps as
  // process, one sample at a time. Unheard, a passed-over block moves only the phase.
  bool rest_plan(std::span<const Held> input, std::span<Held> output) override;
  void rest_skip(std::size_t frames) override;
  void rest_clocks(RestClocks& clocks) override;
  void rest_process(std::size_t size, BufferRef input, BufferMut output, bool heard) override;
  // rest_skip of each of those that rest_clocks gave as phases, stepped side by side (each by
  // its own arithmetic).
  static void rest_skip_all(std::span<Sine* const> sines, std::size_t frames);

 protected:
  void tick_frame(const float* input, float* output) override;
  void process_block(std::size_t size, BufferRef input, BufferMut output) override;

 private:
  double phase_;
  double start_phase_;
  double sample_duration_ = 1.0 / 44100.0;
  float rest_freq_ = 0.0f;  // the held frequency of the last rest_plan that let it rest
};

// Ramp (phase accumulator): 1 input (frequency in Hz), 1 output: the phase in [0, 1), which then
// advances by frequency / sr and wraps with floor (a negative frequency runs backwards).
// Ramp() starts at a pseudo-random phase derived from the unit's seed (set by set_hash; reset
// returns to it); Ramp(p) starts at p. Setting::start_phase fixes the start phase.
class Ramp final : public UnitImpl<Ramp> {
 public:
  static constexpr std::uint64_t kId = 0x4B49564C00000302;
  Ramp();
  explicit Ramp(float start_phase);
  std::uint64_t id() const override { return kId; }
  void reset() override { phase_ = start_phase_; }
  void set_sample_rate(double sample_rate) override { sample_duration_ = 1.0 / clamp_sample_rate(sample_rate); }
  void set(const Setting& setting) override;
  std::uint64_t ping(bool probe, std::uint64_t hash) override;
  double start_phase() const { return start_phase_; }

 protected:
  void tick_frame(const float* input, float* output) override;

 private:
  double phase_;
  double start_phase_;
  bool seeded_;
  double sample_duration_ = 1.0 / 44100.0;
};

struct WavetableError {
  enum class Kind : std::uint8_t { CycleTooShort, CycleTooLong, NotFinite, OutOfMemory };
  Kind kind;
  std::string_view message() const;
};

// A set of band-limited single-cycle tables, one per quarter octave of fundamental from 20 Hz to
// 20 kHz. Table k serves fundamentals in [20 * 2^(k/4), 20 * 2^((k+1)/4)) and keeps the partials
// that stay at or below 22 kHz at the top of its range, so at 44.1 kHz nothing folds back.
// Immutable once built; shared read-only between oscillators and threads.
class Wavetable {
 public:
  static constexpr std::size_t kTableSize = 4096;
  static constexpr std::size_t kTablesPerOctave = 4;
  static constexpr std::size_t kTableCount = 40;
  static constexpr double kLowestHz = 20.0;
  static constexpr double kPartialLimitHz = 22000.0;
  static constexpr std::size_t kMaxCycle = 65536;

  // From partial coefficients: partial h >= 1 contributes Re(c_h * e^(i 2 pi h t)), so a sine
  // partial of amplitude a is c_h = -i a. Uses FFTW (plans made under the planner lock).
  static std::shared_ptr<const Wavetable> from_partials(const std::function<std::complex<double>(std::size_t)>& c);
  // How the tables of a cycle are levelled: as the cycle gives them, or all scaled by one factor
  // so that their largest magnitude is 1 (a silent cycle stays silent).
  enum class Level : std::uint8_t { AsGiven, PeakOne };
  // From one cycle of samples (2 to kMaxCycle samples; 2048 by the single-cycle convention).
  static std::expected<std::shared_ptr<const Wavetable>, WavetableError> from_cycle(std::span<const float> cycle,
                                                                                    Level level = Level::AsGiven);
  // Makes the FFT plans from_cycle uses for cycles of `cycle_size` samples, which it would
  // otherwise make on first use (a few milliseconds once per process), so a caller can pay
  // for them on a thread of its choice. Off the audio thread.
  static void make_plans(std::size_t cycle_size);

  // Table index for a fundamental (|f| is used; out-of-range fundamentals use the end tables).
  static std::size_t table_index(double frequency_hz);
  // The same answer, starting from the index a previous read returned: two comparisons while
  // the fundamental stays inside that table's range, the full computation otherwise.
  static std::size_t table_index_from(std::size_t hint, float frequency_hz) {
    const float f = std::fabs(frequency_hz);
    if (hint < kTableCount && f >= kLowEdge[hint] && f < kLowEdge[hint + 1]) return hint;
    return table_index(f);
  }
  // Largest magnitude over all tables.
  float peak() const;
  // Linear-interpolated read of table `index` at `phase` in [0, 1).
  float read(std::size_t index, double phase) const { return read_at(data(index), phase); }
  // The kTableSize + 1 samples of table `index` (the last repeats the first).
  const float* data(std::size_t index) const { return samples_.data() + index * (kTableSize + 1); }
  static float read_at(const float* t, double phase) {
    double pos = phase * double(kTableSize);
    if (!(pos >= 0.0)) pos = 0.0;  // negative or NaN phase
    if (pos >= double(kTableSize)) pos = double(kTableSize) - 1.0;
    const std::size_t i = static_cast<std::size_t>(pos);
    const float frac = static_cast<float>(pos - double(i));
    return t[i] + (t[i + 1] - t[i]) * frac;
  }
  // Number of partials kept in table `index`.
  std::size_t partials(std::size_t index) const { return partials_[index]; }

 private:
  Wavetable() = default;
  // from_partials with `dc`, if any, added to every sample, and the largest magnitude raised
  // into `peak` if given.
  static std::shared_ptr<Wavetable> from_partials(const std::function<std::complex<double>(std::size_t)>& c,
                                                  std::optional<float> dc, float* peak);
  // Lower edge of each table's range of fundamentals; the first is 0 and the one past the last
  // is infinite, so the end tables take everything outside [20 Hz, 20 kHz).
  static const std::array<float, kTableCount + 1> kLowEdge;
  // kTableCount tables of kTableSize + 1 samples (the last repeats the first, for interpolation).
  std::vector<float> samples_;
  std::array<std::size_t, kTableCount> partials_{};
};

// The stock band-limited tables, made on first use (thread-safe) and shared by the whole process.
// The saw rises from -1 to 1 over the cycle, the square is +1 then -1, the triangle starts at 0.
std::shared_ptr<const Wavetable> saw_table();
std::shared_ptr<const Wavetable> square_table();
std::shared_ptr<const Wavetable> triangle_table();

// One voice of a table oscillator: its phase and the table its last frequency chose. The read
// is the table's linear read at the phase; the phase then advances by frequency x sample period
// in f64 and wraps into [0, 1). TableOsc and TableOscBank run their voices through it.
struct TableVoice {
  double phase = 0.0;
  float last_frequency = 0.0f;
  std::size_t index = 0;

  float tick(const Wavetable& table, float frequency, double sample_duration);
  // A block: the same samples as tick, a steady frequency taking one table and one increment.
  void block(const Wavetable& table, const float* frequency, std::size_t size, double sample_duration, float* y);
  // The table of a steady frequency, chosen again only when the frequency moves.
  std::size_t index_for(float frequency) {
    if (frequency != last_frequency) {
      last_frequency = frequency;
      index = Wavetable::table_index(frequency);
    }
    return index;
  }
};

// Band-limited table oscillator: 1 input (frequency in Hz), 1 output: the table for the
// frequency read at the phase, which then advances by frequency / sr. Starts at its start phase.
class TableOsc final : public UnitImpl<TableOsc> {
 public:
  static constexpr std::uint64_t kId = 0x4B49564C00000303;
  explicit TableOsc(std::shared_ptr<const Wavetable> table, float start_phase = 0.0f);
  std::uint64_t id() const override { return kId; }
  void reset() override { voice_.phase = start_phase_; }
  void set_sample_rate(double sample_rate) override { sample_duration_ = 1.0 / clamp_sample_rate(sample_rate); }
  void set(const Setting& setting) override;
  const std::shared_ptr<const Wavetable>& table() const { return table_; }

 protected:
  void tick_frame(const float* input, float* output) override;
  void process_block(std::size_t size, BufferRef input, BufferMut output) override;

 private:
  std::shared_ptr<const Wavetable> table_;
  TableVoice voice_;
  double start_phase_;
  double sample_duration_ = 1.0 / 44100.0;
};

// Instruction sets that voices side by side can run on. The bank takes the best one the
// processor has when it is built; the x86-64 baseline always has SSE2.
enum class SimdLevel : std::uint8_t { Sse2, Avx2 };
// The levels this processor runs, lowest first.
std::span<const SimdLevel> simd_levels();

// A bank of table oscillators over one table set, their voices side by side in SIMD lanes.
// 1 input (frequency in Hz); 1 or 2 outputs. Voice v plays frequency x ratio_v (an f32
// product) from its start phase, exactly as a TableOsc would; output c is
// (sum over v in voice order of voice_v x gain_v,c) x gain. So a bank gives the samples of the
// network of TableOscs, gains and sums it replaces. Blocks whose frequency is steady run the
// voices side by side; others run voice by voice.
class TableOscBank final : public UnitImpl<TableOscBank> {
 public:
  static constexpr std::uint64_t kId = 0x4B49564C0000030A;
  static constexpr std::size_t kMaxVoices = 16;
  struct Voice {
    float ratio = 1.0f;
    float start_phase = 0.0f;
    std::array<float, 2> gain{1.0f, 1.0f};  // into output 0 and output 1
  };
  // Voices beyond kMaxVoices are dropped; channels is 1 or 2 (anything else counts as 1).
  TableOscBank(std::shared_ptr<const Wavetable> table, std::span<const Voice> voices, std::size_t channels,
               float gain);
  std::uint64_t id() const override { return kId; }
  void reset() override;
  void set_sample_rate(double sample_rate) override { sample_duration_ = 1.0 / clamp_sample_rate(sample_rate); }
  const std::shared_ptr<const Wavetable>& table() const { return table_; }
  std::size_t voices() const { return count_; }
  float gain() const { return gain_; }
  const Voice& voice(std::size_t v) const { return voices_[v]; }
  // Runs the side-by-side blocks on `level`; false (and no change) when the processor lacks it.
  bool use_simd_level(SimdLevel level);
  SimdLevel simd_level() const { return level_; }

 protected:
  void tick_frame(const float* input, float* output) override;
  void process_block(std::size_t size, BufferRef input, BufferMut output) override;

 private:
  static constexpr std::size_t kPadded = 16;
  bool run_lanes(std::size_t size, float frequency, BufferMut output);
  void run_voices(std::size_t size, const float* frequency, BufferMut output);
  std::shared_ptr<const Wavetable> table_;
  std::size_t count_;
  std::size_t channels_;
  float gain_;
  SimdLevel level_;
  double sample_duration_ = 1.0 / 44100.0;
  std::array<Voice, kMaxVoices> voices_{};
  std::array<TableVoice, kMaxVoices> state_{};
  // The side-by-side layout of the voices' state (padding voices hold zeros).
  alignas(32) std::array<double, kPadded> phase_{};
  alignas(32) std::array<double, kPadded> increment_{};
  alignas(32) std::array<std::int32_t, kPadded> offset_{};
  alignas(32) std::array<std::array<float, kPadded>, 2> gains_{};
  alignas(32) std::array<float, kMaxBlock * kPadded> rows_{};
};

// Pulse oscillator: 2 inputs (frequency in Hz, duty cycle in [0, 1]), 1 output:
// y = saw(phase) - saw(phase + width), two reads of the stock saw table; +-1 at width 0.5, no DC.
class PulseOsc final : public UnitImpl<PulseOsc> {
 public:
  static constexpr std::uint64_t kId = 0x4B49564C00000304;
  explicit PulseOsc(float start_phase = 0.0f);
  std::uint64_t id() const override { return kId; }
  void reset() override { phase_ = start_phase_; }
  void set_sample_rate(double sample_rate) override { sample_duration_ = 1.0 / clamp_sample_rate(sample_rate); }
  void set(const Setting& setting) override;

 protected:
  void tick_frame(const float* input, float* output) override;

 private:
  std::shared_ptr<const Wavetable> table_;
  double phase_;
  double start_phase_;
  double sample_duration_ = 1.0 / 44100.0;
  float last_frequency_ = 0.0f;
  std::size_t index_ = 0;
};

// The white-noise core every noise unit runs on: a 32-bit counter, hashed three times per
// sample, that restarts from the fold of the unit's hash (high half xor low half). A reset or a
// new hash restarts the sequence, so a render repeats exactly.
struct NoiseCore {
  std::uint64_t hash = 0;
  std::uint32_t counter = 0;
  static std::uint32_t fold(std::uint64_t v) {
    return static_cast<std::uint32_t>(v >> 32) ^ static_cast<std::uint32_t>(v);
  }
  void restart() { counter = fold(hash); }
  void set_hash(std::uint64_t h) {
    hash = h;
    restart();
  }
  // The next sample, w in [-1, 1.0000001].
  float step() {
    counter += 1;
    std::uint32_t h = counter;
    for (int i = 0; i < 3; ++i) {
      h ^= h >> 16;
      h *= 0x45d9f3bU;
    }
    return static_cast<float>(h >> 8) * (1.0f / 8388607.0f) - 1.0f;
  }
};

// White noise: no inputs, 1 output: the core's samples. Starts from hash 0 (counter 0); the
// structural hash the network gives it becomes its seed.
class WhiteNoise final : public UnitImpl<WhiteNoise> {
 public:
  static constexpr std::uint64_t kId = 0x4B49564C00000305;
  WhiteNoise() : UnitImpl(0, 1) {}
  std::uint64_t id() const override { return kId; }
  void reset() override { core_.restart(); }
  std::uint64_t ping(bool probe, std::uint64_t hash) override;

 protected:
  void tick_frame(const float* input, float* output) override;
  void process_block(std::size_t size, BufferRef input, BufferMut output) override;

 private:
  NoiseCore core_{};
};

// Pink noise: no inputs, 1 output: white noise through Paul Kellet's refined -3 dB/octave filter
// (six one-pole sections and a direct term), times 0.11583042. The coefficients do not depend
// on the sample rate.
class PinkNoise final : public UnitImpl<PinkNoise> {
 public:
  static constexpr std::uint64_t kId = 0x4B49564C00000306;
  static constexpr std::uint64_t kHash = 0x22bb640f4dec9755ULL;
  PinkNoise();
  std::uint64_t id() const override { return kId; }
  void reset() override;
  void set_sample_rate(double sample_rate) override { sample_rate_ = sample_rate; }
  std::uint64_t ping(bool probe, std::uint64_t hash) override;

 protected:
  void tick_frame(const float* input, float* output) override;

 private:
  NoiseCore core_{};
  std::array<float, 7> b_{};
  double sample_rate_ = 44100.0;
};

// Brown noise: no inputs, 1 output: white noise through a 10 Hz one-pole lowpass,
// y = c y + (1 - c) w with c = exp(-2 pi 10 / sr) in f32, times 13.7.
class BrownNoise final : public UnitImpl<BrownNoise> {
 public:
  static constexpr std::uint64_t kId = 0x4B49564C00000307;
  static constexpr std::uint64_t kHash = 0xbda4ca77bedc7cfeULL;
  BrownNoise();
  std::uint64_t id() const override { return kId; }
  void reset() override;
  void set_sample_rate(double sample_rate) override;
  std::uint64_t ping(bool probe, std::uint64_t hash) override;
  float coefficient() const { return c_; }

 protected:
  void tick_frame(const float* input, float* output) override;

 private:
  NoiseCore core_{};
  float y_ = 0.0f;
  float c_;
  float sample_rate_ = 44100.0f;
};

// One-pole lowpass, fixed: 1 input, 1 output: y += c (x - y), c = 1 - exp(-2 pi cutoff / sr).
class Lowpole final : public UnitImpl<Lowpole> {
 public:
  static constexpr std::uint64_t kId = 0x4B49564C00000308;
  explicit Lowpole(float cutoff_hz);
  std::uint64_t id() const override { return kId; }
  void reset() override { y_ = 0.0f; }
  void set_sample_rate(double sample_rate) override;
  void set(const Setting& setting) override;
  void route(std::span<const Signal> input, std::span<Signal> output) const override;
  std::optional<std::complex<double>> response(std::size_t output, double frequency_hz) const override;
  // At rest under a held input once one step leaves the state where the step before put it.
  bool rest_plan(std::span<const Held> input, std::span<Held> output) override;
  void rest_skip(std::size_t frames) override;
  void rest_clocks(RestClocks& clocks) override {
    if (rest_moves_) clocks.add(*this);
  }

 protected:
  void tick_frame(const float* input, float* output) override;
  void process_block(std::size_t size, BufferRef input, BufferMut output) override;

 private:
  float cutoff_;
  double sample_rate_ = 44100.0;
  float c_;
  float y_ = 0.0f;
  float rest_y_ = 0.0f;
  bool rest_moves_ = false;
};

// One-pole lowpass with a cutoff input: audio, cutoff (Hz); 1 output; c recomputed on change.
class LowpoleInputs final : public UnitImpl<LowpoleInputs> {
 public:
  static constexpr std::uint64_t kId = 0x4B49564C00000309;
  LowpoleInputs() : UnitImpl(2, 1) {}
  std::uint64_t id() const override { return kId; }
  void reset() override { y_ = 0.0f; }
  void set_sample_rate(double sample_rate) override;
  void route(std::span<const Signal> input, std::span<Signal> output) const override;
  // As Lowpole's, with the coefficient its held cutoff gives; a cutoff that is not held leaves
  // it running.
  bool rest_plan(std::span<const Held> input, std::span<Held> output) override;
  void rest_skip(std::size_t frames) override;
  void rest_clocks(RestClocks& clocks) override {
    if (rest_moves_) clocks.add(*this);
  }

 protected:
  void tick_frame(const float* input, float* output) override;

 private:
  double sample_rate_ = 44100.0;
  float cutoff_ = -1.0f;
  float c_ = 0.0f;
  float y_ = 0.0f;
  std::array<float, 3> rest_{};  // y, cutoff and c after one step
  bool rest_moves_ = false;
};

}  // namespace kivel::audio_node
