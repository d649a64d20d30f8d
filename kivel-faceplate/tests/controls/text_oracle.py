#!/usr/bin/env python3
"""Prints the expected rows of presets_test.cpp (preset search) and
readouts_test.cpp (status strip texts) from Debian's python3 (3.11): str.strip
and str.lower for the search, format() for the numbers. The numbers are
rounded to single precision first, as the read-out holds them. No name or
query ends a word in a capital sigma (str.lower gives the final form there,
the search's unconditional mapping does not).

Run: python3 text_oracle.py
"""
import math
import struct

NAMES = ["Warm PAD 2", "Lead", "lead", "STRASSE Bass", "Stra\u00dfe Keys",
         "\u0130stanbul Pad", "\u03a3\u0391\u03a3\u0391 Drone", "Bass"]
QUERIES = ["pad", " Pad ", "   ", "", "LEAD", "stra\u00dfe", "STRASSE", "i\u0307stanbul",
           "istanbul", "\u03c3\u03b1\u03c3\u03b1", "\u03a3\u0391", "zz"]

# (state, cpu_pct, max_cpu_pct, voices, xruns, peak, dc)
READOUTS = [
    (1, 12.4, 99.6, 1, 1, 0.5, 0.0004),
    (0, 0.0, 0.0, 0, 0, 0.0, 0.0),
    (2, 50.0, 60.0, 3, 4, 0.9, 0.1),
    (1, 2.5, 0.5, 2, 7, 1.005, -0.0004),
    (0, 100.0, 250.0, 4294967295, 18446744073709551615, 12.345, 0.0125),
    (1, math.nan, math.inf, 0, 2, -math.inf, math.nan),
]


def f32(x):
    return struct.unpack("<f", struct.pack("<f", x))[0]


def cpp(text):
    out = ""
    for ch in text:
        out += ch if 0x20 <= ord(ch) < 0x7F and ch not in '"\\' else "\\U%08X" % ord(ch)
    return '"' + out + '"'


def cpp_float(x):
    if math.isnan(x):
        return "kNan"
    if math.isinf(x):
        return "kInf" if x > 0 else "-kInf"
    return repr(x) + "f"


def strip_text(state, cpu, top, voices, xruns, peak, dc):
    if state == 2:
        return "no telemetry"
    return "{}  CPU {}%  pk {}%  {} voice{}  {} xrun{}  peak {}  DC {}".format(
        "live" if state == 1 else "idle", format(f32(cpu), ".0f"), format(f32(top), ".0f"), voices,
        "" if voices == 1 else "s", xruns, "" if xruns == 1 else "s", format(f32(peak), ".2f"),
        format(f32(dc), ".3f"))


print("// search rows")
for q in QUERIES:
    needle = q.strip().lower()
    found = [n for n in NAMES if needle == "" or needle in n.lower()]
    print("      {%s, {%s}}," % (cpp(q), ", ".join(cpp(n) for n in found)))
print("// read-out rows")
for r in READOUTS:
    state, cpu, top, voices, xruns, peak, dc = r
    # StatusReadout's field order: xruns, cpu_pct, max_cpu_pct, voices, peak, dc, state.
    print("      {{%duLL, %s, %s, %du, %s, %s, %d}, %s}," % (
        xruns, cpp_float(cpu), cpp_float(top), voices, cpp_float(peak), cpp_float(dc), state, cpp(strip_text(*r))))
