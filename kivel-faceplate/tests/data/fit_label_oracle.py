#!/usr/bin/python3
"""Writes fit_label_table.tsv: labels (accented, CJK, emoji, mixed) at several widths and font
sizes, with the shortened text that the character estimate gives, counted by Python's len (one
per code point). The estimate is single precision, as the editor computes it.

Run from this folder: /usr/bin/python3 fit_label_oracle.py > fit_label_table.tsv
"""
import math
import struct


def f32(x):
    return struct.unpack("f", struct.pack("f", x))[0]


def fit(text, width, size):
    estimate = f32(f32(size) * f32(0.55))
    q = f32(f32(width) / estimate) if estimate != 0 else math.inf
    max_chars = 0 if (math.isnan(q) or q < 1) else (2**64 - 1 if q >= 2**64 else math.floor(q))
    limit = max(max_chars, 3)
    return text[: limit - 1] + "\u2026" if len(text) > limit else text


LABELS = [
    "Oscillator",
    "Filtre passe-bas résonant",
    "Ångström échoïque",
    "Überdrehte Verzerrung",
    "音色フィルタ",
    "低通滤波器共振",
    "🎹🎸🥁🎺🎻",
    "Drive 🔥 Zerr",
    "Ελληνικά φίλτρα",
    "ab",
    "",
]
WIDTHS = [0.0, 16.5, 33.0, 40.0, 55.0, 71.5, 120.0]
SIZES = [9.0, 10.0, 13.0]

print("label\twidth\tfont_size\tfitted\tchars")
for label in LABELS:
    for width in WIDTHS:
        for size in SIZES:
            out = fit(label, width, size)
            print(f"{label}\t{width}\t{size}\t{out}\t{len(out)}")
