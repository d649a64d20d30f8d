#!/usr/bin/python3
"""Reads the face items' golden PNGs with PIL, as an outside peer of our PNG writer, and checks
the colours the items must show at known places. Prints "<name> <w>x<h> ok" per golden, or what
differs; exits 1 on any difference.

Usage: read_goldens.py <golden folder>
"""
import sys

from PIL import Image

BACKGROUND = (0xE9, 0xE6, 0xE0)  # entry 0
PANEL = (0xF2, 0xEF, 0xE9)       # entry 1
RAISED = (0xFB, 0xF9, 0xF5)      # entry 2
ACCENT = (0x2E, 0x8C, 0x7B)      # entry 7
SECONDARY = (0x56, 0x63, 0x8A)   # entry 10


def near(a, b, by=6):
    return all(abs(x - y) <= by for x, y in zip(a, b))


def distance(a, b):
    return max(abs(x - y) for x, y in zip(a, b))


problems = []


def expect(cond, what):
    if not cond:
        problems.append(what)


def check_card(img):
    px = img.load()
    expect(near(px[2, 2], BACKGROUND), f"outside the card {px[2, 2]}")
    expect(near(px[90, 24], PANEL), f"card fill {px[90, 24]}")
    # The toned outline (entry 10), one pixel inside the card's edges.
    for x, y in [(60, 8), (8, 24), (111, 24), (60, 39)]:
        expect(distance(px[x, y], SECONDARY) <= 24, f"outline at {x},{y} {px[x, y]}")
    # The heading's glyphs are dark ink inside the inset.
    dark = sum(1 for x in range(16, 60) for y in range(16, 32) if sum(px[x, y]) < 300)
    expect(dark > 20, f"heading ink {dark}")


def check_schematic(img):
    px = img.load()
    expect(near(px[1, 1], BACKGROUND), f"outside the map {px[1, 1]}")
    expect(near(px[160, 100], PANEL), f"map fill {px[160, 100]}")
    expect(near(px[280, 40], RAISED), f"box fill {px[280, 40]}")
    # The selected box's outline is the accent, 1.5 wide, on its top edge at y 33.
    best = min(distance(px[238, y], ACCENT) for y in range(31, 36))
    expect(best <= 40, f"selected outline off the accent by {best}")
    # The audio edge is solid along y 55; the modulation edge is dashed where it climbs the gap
    # left of its target, along x 175, clear of the boxes.
    solid = [sum(px[x, 55]) < 600 for x in range(136, 182)]
    expect(all(solid), "audio edge has gaps")
    dashed = [sum(px[175, y]) < 600 for y in range(75, 155)]
    runs = sum(1 for a, b in zip(dashed, dashed[1:]) if a != b)
    expect(runs >= 16, f"modulation edge has {runs} dash edges")


def main():
    folder = sys.argv[1]
    for name, check, size in [("card", check_card, (120, 48)), ("schematic", check_schematic, (320, 180))]:
        img = Image.open(f"{folder}/{name}.png")
        img.load()
        expect(img.size == size, f"{name} size {img.size}")
        before = len(problems)
        check(img.convert("RGB"))
        if len(problems) == before:
            print(f"{name} {img.size[0]}x{img.size[1]} ok")
        else:
            print(f"{name}: " + "; ".join(problems[before:]))
    sys.exit(1 if problems else 0)


main()
