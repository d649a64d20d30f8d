// The piano roll: everything is drawn from the song and its digest each frame; only the scroll
// offset and the region band's interaction live in the toolkit. Rows, lines and notes outside
// the viewport are skipped, and notes in start order are walked only up to the view's right
// edge, so a frame of a long song costs about what its visible bars cost.

#include "kivel/midi_studio/ui/piano_roll.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>

#include "kivel/gui/scopes.hpp"
#include "hover_tip.hpp"

namespace kivel::midi_studio::ui {

namespace {

using gui::Color;
using gui::Rect;
using gui::Stroke;
using gui::Vec2;

// Used in turn by track index: with six colours, track index 6 takes the first one again.
constexpr std::array<Color, 6> kTrackColours = {
    Color::opaque(0x4f, 0xc3, 0xf7), Color::opaque(0x81, 0xc7, 0x84), Color::opaque(0xff, 0xb7, 0x4d),
    Color::opaque(0xe5, 0x73, 0x73), Color::opaque(0xba, 0x68, 0xc8), Color::opaque(0x4d, 0xb6, 0xac)};
constexpr Color kKeysBackground = Color::opaque(0x18, 0x18, 0x18);
constexpr Color kRulerBackground = Color::opaque(0x1c, 0x1c, 0x1c);
constexpr Color kBlackRow = Color::opaque(0x1e, 0x1e, 0x1e);
constexpr Color kBlackKey = Color::opaque(0x28, 0x28, 0x28);
constexpr Color kWhiteKey = Color::opaque(0xd4, 0xd4, 0xd4);
constexpr Color kKeyLine = Color::opaque(0x78, 0x78, 0x78);
constexpr Color kDivider = Color::opaque(0x46, 0x46, 0x46);
constexpr Color kBarLine = Color::opaque(0x60, 0x60, 0x60);
constexpr Color kBeatLine = Color::opaque(0x40, 0x40, 0x40);
constexpr Color kBarNumber = Color::opaque(0xaa, 0xaa, 0xaa);
constexpr Color kRegionEdge = Color::opaque(0x6f, 0xc9, 0x8d);
constexpr Color kBandIdle{24, 46, 34, 120};
constexpr Color kBandHot{39, 70, 49, 89};
constexpr Color kRegionTint{18, 34, 26, 40};
// Translucent, as the tint is, so the rows and grid lines drawn before it still show through.
constexpr Color kVeil{0, 0, 0, 90};
constexpr Color kNoteOutline{0, 0, 0, 150};
constexpr Color kPlayhead = Color::opaque(0xff, 0xe0, 0x82);

// Counts semitones up from C: pitch 61 gives 1 (C sharp, black), pitch 60 gives 0 (C, white).
bool black_key(unsigned pitch) {
  const unsigned c = pitch % 12;
  return c == 1 || c == 3 || c == 6 || c == 8 || c == 10;
}

// A stroke outlined inside `r`: inset by half its width.
Rect inset(Rect r, float by) { return {{r.min.x + by, r.min.y + by}, {r.max.x - by, r.max.y - by}}; }

}  // namespace

// Walks the song to build a digest first; a caller that already has one should use for_digest.
PianoRollLayout PianoRollLayout::for_song(const midi::Song& song) { return for_digest(SongDigest::of(song)); }

// Adds two rows of margin on each side, kept within MIDI's 0 to 127: notes from 60 to 72 give rows
// 58 to 74, notes from 1 to 127 give 0 to 127. The sums are done in int so that `lo - 2` can go
// below zero before it is limited. A negative highest pitch means no notes, and the default layout
// stays.
PianoRollLayout PianoRollLayout::for_digest(const SongDigest& digest) {
  PianoRollLayout layout;
  const int lo = digest.lowest_pitch, hi = digest.highest_pitch;
  if (hi < 0) return layout;
  layout.lowest_pitch = static_cast<std::uint8_t>(std::max(lo - 2, 0));
  layout.highest_pitch = static_cast<std::uint8_t>(std::min(hi + 2, 127));
  return layout;
}

// Returns true only in the frame in which a drag of the region band begins, so the caller can
// start the drag once. The note area has to come before the keys column, which needs the scroll
// offset read inside it.
bool piano_roll_ui(gui::GuiContext& ctx, const midi::Song& song, const SongDigest& digest,
                   std::optional<std::uint64_t> playhead) {
  const PianoRollLayout layout = PianoRollLayout::for_digest(digest);
  const float k = layout.px_per_tick, row_h = layout.row_height;
  const int rows = layout.highest_pitch - layout.lowest_pitch + 1;
  const Vec2 origin = gui::vec(ImGui::GetCursorScreenPos());
  const Vec2 avail = gui::vec(ImGui::GetContentRegionAvail());
  const float x0 = origin.x, y0 = origin.y;
  // Leaves the note area at least one pixel each way: ImGui takes a child size of zero as "fill
  // what is left" and a negative one as a distance from the far edge.
  const float x1 = x0 + std::max(avail.x, kKeysWidth + 1.0f), y1 = y0 + std::max(avail.y, kRulerHeight + 1.0f);
  // A range shorter than the panel shows further key rows below it (above it, once pitch 0 is
  // reached), so the keys and the black-key shading reach the panel's bottom; the scroll range
  // stays the song's.
  int highest = layout.highest_pitch, lowest = layout.lowest_pitch;
  // With rows 58 to 74 and room for 40, `lowest` becomes 35 and `highest` stays 74. With a highest
  // row of 20, `lowest` stops at 0 and `highest` grows to 39.
  if (const int fit = static_cast<int>(std::ceil((y1 - y0 - kRulerHeight) / row_h)); rows < fit) {
    lowest = std::max(0, highest - fit + 1);
    highest = std::min(127, lowest + fit - 1);
  }

  const std::uint64_t end = digest.end_tick;
  // At least 1, as it is a divisor below.
  const std::uint64_t bar = std::max<std::uint64_t>(song.ticks_per_bar(), 1);
  // Ticks of one denominator note: at 480 ticks per quarter, 480 in 4/4 and 240 in 6/8. The outer
  // floor of 1 matters, since a step of 0 would keep the grid loop at the same tick forever.
  const std::uint64_t beat = std::max<std::uint64_t>(std::uint64_t{song.ppq} * 4 / std::max<std::uint64_t>(song.denominator, 1), 1);
  // The grid runs past the region, which ends at the bar line at or after the last tick. With bars
  // of 1920 ticks and an end at 2000, the region ends at 3840 and the grid at 5760; an empty song
  // still gets two bars of grid.
  const std::uint64_t grid_limit = (end / bar + 2) * bar;
  const std::uint64_t region_end = end > 0 ? (end + bar - 1) / bar * bar : 0;
  const float content_w = std::max(static_cast<float>(end) * k, 1.0f) + static_cast<float>(song.ppq) * k;
  const float content_h = static_cast<float>(rows) * row_h;
  const gui::WidgetId panel = gui::WidgetId(ImGui::GetID("piano_roll"));

  // The note area, a scroll area that scrolls up and down only.
  float sy = 0.0f;
  ImGui::SetCursorScreenPos({x0 + kKeysWidth, y0 + kRulerHeight});
  {
    // Without padding the content starts exactly at the child's corner, which keeps notes, keys
    // and ruler bars lined up.
    gui::StyleVarScope padding(ImGuiStyleVar_WindowPadding, Vec2{0.0f, 0.0f});
    gui::StyleColorScope background(ImGuiCol_ChildBg, Color{});
    gui::ChildScope area(panel.with("note_area"), {x1 - x0 - kKeysWidth, y1 - y0 - kRulerHeight}, false,
                         0);
    if (area.visible()) {
      // The scroll is already in this position, so rows here are placed from `c.y` without
      // subtracting it again.
      const Vec2 c = gui::vec(ImGui::GetCursorScreenPos());  // content's top-left, scrolled
      const float view_w = ImGui::GetContentRegionAvail().x;
      const float view_h = y1 - y0 - kRulerHeight;
      const float width = std::max(content_w, view_w), height = std::max(content_h, view_h);
      (void)ctx.allocate({view_w, height}, panel.with("notes"), gui::Sense::hover);
      // Has to be read inside the child, whose scroll it is. If the area isn't visible, `sy` stays
      // 0.
      sy = ImGui::GetScrollY();
      gui::Painter p = ctx.painter();
      const Rect clip = p.clip();
      const float right = std::min(c.x + width, clip.max.x);  // nothing right of the viewport shows
      // Higher pitches lie higher up, so `highest` is the row at the top. A row that is only
      // partly in view counts as visible.
      const auto visible_row = [&](int pitch) {
        const float top = c.y + static_cast<float>(highest - pitch) * row_h;
        return top <= clip.max.y && top + row_h >= clip.min.y;
      };
      // Painting order matters from here on: shading, grid, region, notes, then playhead, each
      // over the last. White-key rows are left as plain background.
      for (int pitch = lowest; pitch <= highest; ++pitch) {
        if (!black_key(static_cast<unsigned>(pitch)) || !visible_row(pitch)) continue;
        const float top = c.y + static_cast<float>(highest - pitch) * row_h;
        p.rect_filled({{c.x, top}, {right, top + row_h}}, 0.0f, kBlackRow);
      }
      for (std::uint64_t t = 0; t <= grid_limit; t += beat) {
        const float x = c.x + static_cast<float>(t) * k;
        // The two spare pixels let a line centred just past the edge still show the part of its
        // width that falls inside.
        if (x > right + 2.0f) break;
        const bool on_bar = t % bar == 0;
        p.line({x, c.y}, {x, c.y + height}, on_bar ? Stroke{1.5f, kBarLine} : Stroke{0.7f, kBeatLine});
      }
      for (int pitch = lowest; pitch <= highest; ++pitch) {
        if (pitch % 12 != 0 || !visible_row(pitch)) continue;
        const float top = c.y + static_cast<float>(highest - pitch) * row_h;
        p.line({c.x, top}, {right, top}, {0.5f, kDivider});
      }
      if (end > 0) {
        const float rx = c.x + static_cast<float>(region_end) * k;
        p.rect_filled({{c.x, c.y}, {std::min(rx, right), c.y + height}}, 0.0f, kRegionTint);
        p.line({c.x, c.y}, {c.x, c.y + height}, {1.5f, kRegionEdge});
        if (rx <= right + 2.0f) p.line({rx, c.y}, {rx, c.y + height}, {1.5f, kRegionEdge});
        // Drawn only when the region ends left of the visible edge; otherwise the rectangle would
        // be reversed. It comes before the notes, so it doesn't dim them.
        if (c.x + width > rx && rx < right) p.rect_filled({{rx, c.y}, {right, c.y + height}}, 0.0f, kVeil);
      }
      for (std::size_t ti = 0; ti < song.tracks.size(); ++ti) {
        const Color colour = kTrackColours[ti % kTrackColours.size()];
        for (const midi::Note& n : song.tracks[ti].notes) {
          const float sx = c.x + static_cast<float>(n.start_tick) * k;
          if (sx > right) {
            // Stopping early is right only for sorted notes; in unsorted ones a later note may
            // start further left. The break ends this track alone, and the next one is still
            // walked.
            if (digest.in_start_order) break;  // the rest start further right still
            continue;
          }
          // A pitch outside the rows shown is drawn on the nearest edge row instead of off the
          // panel.
          const int pitch = std::clamp<int>(n.pitch, lowest, highest);
          if (!visible_row(pitch)) continue;
          // At least one pixel wide, because the inset below takes half a pixel from each side and
          // would turn a narrower fill inside out.
          const float ex = std::max(c.x + static_cast<float>(n.start_tick + n.len_tick) * k, sx + 1.0f);
          if (ex < clip.min.x) continue;
          const float top = c.y + static_cast<float>(highest - pitch) * row_h;
          const Rect r = inset({{sx, top}, {ex, top + row_h}}, 0.5f);
          // Louder notes are more opaque: velocity 0 gives 130, 64 gives 192 and 127 gives 255.
          // The cast counts on velocities of at most 127; from 129 on the sum no longer fits a
          // byte.
          const auto alpha = static_cast<std::uint8_t>(130 + n.velocity * 125 / 127);
          p.rect_filled(r, 2.0f, Color::straight(colour.r, colour.g, colour.b, alpha));
          p.rect_stroke(inset(r, 0.25f), 2.0f, {0.5f, kNoteOutline});
        }
      }
      if (playhead) {
        const float x = c.x + static_cast<float>(*playhead) * k;
        if (x <= right + 2.0f) p.line({x, c.y}, {x, c.y + height}, {1.5f, kPlayhead});
      }
      p.flush();
    }
  }

  // Keys column, following the note area's scroll.
  {
    gui::Painter p = ctx.painter_at({{x0, y0 + kRulerHeight}, {x0 + kKeysWidth, y1}});
    p.rect_filled({{x0, y0 + kRulerHeight}, {x0 + kKeysWidth, y1}}, 0.0f, kKeysBackground);
    for (int pitch = lowest; pitch <= highest; ++pitch) {
      // The same height as `c.y` gives in the note area, with the scroll subtracted by hand
      // because this column lies outside the scrolling child.
      const float y = static_cast<float>(highest - pitch) * row_h + y0 + kRulerHeight - sy;
      if (y > y1 || y + row_h < y0 + kRulerHeight) continue;
      p.rect_filled({{x0, y}, {x0 + kKeysWidth, y + row_h}}, 0.0f,
                    black_key(static_cast<unsigned>(pitch)) ? kBlackKey : kWhiteKey);
      p.line({x0, y}, {x0 + kKeysWidth, y}, {0.4f, kKeyLine});
      if (pitch % 12 == 0) {
        p.text({x0 + kKeysWidth - 4.0f, y + 7.0f}, gui::Align::max, gui::Align::center,
               midi::note_name(static_cast<std::uint8_t>(pitch)), gui::FontKind::monospace, 9.0f, kDivider);
      }
    }
    p.line({x0 + kKeysWidth, y0 + kRulerHeight}, {x0 + kKeysWidth, y1}, {1.0f, kDivider});
    p.flush();
  }

  // Ruler band.
  bool drag_started = false;
  {
    // The left edge of the note area too, so a tick has the same x in both.
    const float rx0 = x0 + kKeysWidth;
    gui::Painter p = ctx.painter_at({{rx0, y0}, {x1, y0 + kRulerHeight}});
    p.rect_filled({{rx0, y0}, {x1, y0 + kRulerHeight}}, 0.0f, kRulerBackground);
    const float region_x = rx0 + static_cast<float>(region_end) * k;
    if (end > 0) {
      const float right = std::min(region_x, x1);
      if (right > rx0) {
        const gui::WidgetId band_id = panel.with("region_band");
        // Keeps the fill's place in the painting order. Its colour depends on the hover state that
        // `interact` returns, so the shape is put in afterwards by `replace`.
        const std::size_t fill = p.reserve();
        const gui::Response r = ctx.interact({{rx0, y0}, {right, y0 + kRulerHeight}}, band_id, gui::Sense::click_and_drag);
        const bool active = ImGui::GetActiveID() == band_id.folded();
        // Remembers across frames that this press has already been reported. Use the pointer at
        // once: a later insertion into ImGui's storage can invalidate it.
        bool* fired = ImGui::GetStateStorage()->GetBoolRef(band_id.folded(), false);
        // IsMouseDragging stays true for as long as the button is held after the pointer passes
        // the drag threshold. The flag turns that into one report: press, nothing; threshold
        // passed, true; later frames, false.
        if (active && ImGui::IsMouseDragging(ImGuiMouseButton_Left) && !*fired) {
          *fired = true;
          drag_started = true;
        }
        // Letting go arms the band for the next press.
        if (!active) *fired = false;
        // `active` keeps the highlight while the pointer is dragged out of the band.
        const bool hot = r.hovered || active;
        p.replace(fill, gui::shape::RectShape{{{rx0, y0}, {right, y0 + kRulerHeight}}, 0.0f, hot ? kBandHot : kBandIdle, {}});
        ctx.record_item({band_id, "region_band", gui::Role::region, r.rect, {.hovered = r.hovered, .pressed = active}, {}});
        if (hot) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
        if (r.hovered) show_hover_tip(ctx, r.rect, "Drag this region onto a DAW track");
      }
      if (region_x <= x1) p.line({region_x, y0}, {region_x, y0 + kRulerHeight}, {1.5f, kRegionEdge});
    }
    // Steps by whole bars and numbers them from 1: with the limit at 5760 and bars of 1920 the
    // labels are 1 to 4, if they fit the width.
    for (std::uint64_t n = 0, t = 0; t <= grid_limit; ++n, t = n * bar) {
      const float x = rx0 + static_cast<float>(t) * k;
      if (x > x1) break;
      p.line({x, y0}, {x, y0 + kRulerHeight}, {1.0f, kBarLine});
      p.text({x + 3.0f, y0 + 11.0f}, gui::Align::min, gui::Align::center, std::to_string(n + 1),
             gui::FontKind::monospace, 10.0f, kBarNumber);
    }
    if (playhead) {
      const float x = rx0 + static_cast<float>(*playhead) * k;
      if (x <= x1) p.line({x, y0}, {x, y0 + kRulerHeight}, {1.5f, kPlayhead});
    }
    p.line({rx0, y0 + kRulerHeight}, {x1, y0 + kRulerHeight}, {1.0f, kDivider});
    p.flush();
  }

  // Corner square.
  {
    // Fills the square that neither the keys column nor the ruler covers.
    gui::Painter p = ctx.painter();
    const Rect corner{{x0, y0}, {x0 + kKeysWidth, y0 + kRulerHeight}};
    p.rect_filled(corner, 0.0f, kKeysBackground);
    p.rect_stroke(inset(corner, 0.5f), 0.0f, {1.0f, kDivider});
    p.flush();
  }
  return drag_started;
}

}  // namespace kivel::midi_studio::ui
