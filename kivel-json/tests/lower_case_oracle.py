#!/usr/bin/env python3
"""Prints the rows and the digest of LowerCase.AgreesWithPythonStrLower in
unicode_test.cpp from Debian's python3 (3.11, Unicode 14.0): str.lower, which
applies the full mapping with SpecialCasing's entries.

The digest is FNV-1a 64 over the UTF-8 of chr(c).lower() for every scalar value
below 0x20000 (no character beyond plane 1 has a case mapping), each followed
by a zero byte. A lone character is never word-final, so capital sigma gives
small sigma there, as in the unconditional mapping; no row ends a word in one.

Run: python3 lower_case_oracle.py
"""

ROWS = [
    "Warm PAD 2",
    "GR\u00d6SSE Gr\u00f6\u00dfe",      # ß has no lower-case mapping of its own
    "\u0130stanbul",                     # İ gives i and a combining dot above
    "\u03a3\u0391\u03a3\u0391",          # capital sigma not at a word's end
    "\u01c5 \u1e9e \u2126 \u212a",       # title case, capital sharp s, ohm, kelvin
    "\U00010400\U0001e900",              # Deseret, Adlam: beyond the BMP
]


def cpp(text):
    out = ""
    for ch in text:
        out += ch if 0x20 <= ord(ch) < 0x7F and ch not in '"\\' else "\\U%08X" % ord(ch)
    return '"' + out + '"'


def digest():
    h = 0xCBF29CE484222325
    for c in range(0x20000):
        if 0xD800 <= c < 0xE000:
            continue
        for b in chr(c).lower().encode("utf-8") + b"\0":
            h = ((h ^ b) * 0x100000001B3) & 0xFFFFFFFFFFFFFFFF
    return h


for row in ROWS:
    print("      {%s, %s}," % (cpp(row), cpp(row.lower())))
print("  constexpr std::uint64_t kDigest = 0x%016Xull;" % digest())
