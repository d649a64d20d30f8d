#!/usr/bin/python3
"""Reads the open knob field's golden PNG with PIL, an outside peer of our PNG writer, and checks
what the field must show at known places: the face around it, its outlined box filling the knob's
rectangle (20, 10)-(100, 50), the selected start text "0.500" in the highlight. Prints "ok" or what
differs.

Usage: read_knob_field.py <png>
"""
import sys

from PIL import Image

BACKGROUND = (0xE9, 0xE6, 0xE0)  # entry 0
SURFACE = (0xFB, 0xF9, 0xF5)     # entry 2, the field's fill
BORDER = (0xCF, 0xC9, 0xBE)      # entry 3, the field's outline
ACCENT = (0x2E, 0x8C, 0x7B)      # entry 7
TEXT = (0x26, 0x24, 0x1F)        # entry 5

problems = []


def expect(cond, what):
    if not cond:
        problems.append(what)


def near(a, b, by=4):
    return all(abs(x - y) <= by for x, y in zip(a, b))


img = Image.open(sys.argv[1])
img.load()
expect(img.size == (120, 60), f"size {img.size}")
px = img.convert("RGB").load()
expect(near(px[5, 5], BACKGROUND), f"face {px[5, 5]}")
for x, y in [(20, 30), (99, 30), (60, 10), (60, 49)]:
    expect(near(px[x, y], BORDER), f"outline at {x},{y} {px[x, y]}")
for x, y in [(90, 30), (75, 15), (30, 45)]:
    expect(near(px[x, y], SURFACE), f"fill at {x},{y} {px[x, y]}")
# The selection: the accent scaled by 0.35 (alpha included) over the fill.
a = round(255 * 0.35) / 255
highlight = tuple(round(c * 0.35) + s * (1 - a) for c, s in zip(ACCENT, SURFACE))
selected = [(x, y) for x in range(120) for y in range(60) if near(px[x, y], highlight)]
expect(len(selected) > 300, f"{len(selected)} highlight pixels")
if selected:
    xs = [p[0] for p in selected]
    ys = [p[1] for p in selected]
    expect(22 <= min(xs) and max(xs) <= 64 and 20 <= min(ys) and max(ys) <= 40, f"highlight {min(xs)}..{max(xs)} x {min(ys)}..{max(ys)}")
ink = [(x, y) for x in range(21, 99) for y in range(11, 49) if near(px[x, y], TEXT, 24)]
expect(len(ink) > 30, f"{len(ink)} ink pixels")
print("ok" if not problems else "; ".join(problems))
