#pragma once
// The studio's sound source: what the render callback drives. The built-in synth and a hosted
// CLAP instrument implement it. All four calls come from the render callback only (the device's
// callback thread), never two at a time, and must allocate, free, lock and log nothing.

#include <cstddef>
#include <cstdint>

namespace kivel::studio_audio {

class StudioInstrument {
 public:
  virtual ~StudioInstrument() = default;

  // velocity in 0..1
  virtual void note_on(std::uint8_t key, float velocity) noexcept = 0;
  // Releases every sounding note of that key.
  virtual void note_off(std::uint8_t key) noexcept = 0;
  virtual void all_notes_off() noexcept = 0;
  // Renders the next `frames` samples into the first `frames` elements of both lists,
  // overwriting them. The engine never passes more frames than the lists hold.
  virtual void process(float* left, float* right, std::size_t frames) noexcept = 0;
};

}  // namespace kivel::studio_audio
