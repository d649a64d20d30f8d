#!/usr/bin/env python3
"""Prints the fingerprint vectors of host_labels_test.cpp from an independent
SipHash-1-3: CPython 3.11 hashes non-empty bytes with SipHash-1-3, and under
PYTHONHASHSEED=0 its key is zero; hash() gives the result as a signed 64-bit
number (-1 is reserved and comes out as -2, which none of these hit).

Run: PYTHONHASHSEED=0 python3 siphash_vectors.py
"""
import os
import sys

assert sys.hash_info.algorithm == "siphash13", sys.hash_info
assert os.environ.get("PYTHONHASHSEED") == "0", "run with PYTHONHASHSEED=0"

FIELDS = [
    ("a", "b", "c"),                    # 6 bytes: one partial block
    ("ab", "cd", "e"),                  # 8 bytes: one whole block
    ("abcd", "efgh", "ijklm"),          # 16 bytes: two whole blocks
    ("visible", "bypass", "0"),
    ("visible", "macro_128", "212"),
    ("name", "mix", "Blend"),
    ("module", "macro_01", "Lowpass"),
    ("name", "macro_02", "Gr\u00f6\u00dfe \u00d7 2"),
]


def h(tag, slot, value):
    data = b"".join(part.encode("utf-8") + b"\xff" for part in (tag, slot, value))
    return hash(data) & 0xFFFFFFFFFFFFFFFF


for tag, slot, value in FIELDS:
    print('        {"%s", "%s", "%s", 0x%016xULL},' % (tag, slot, value.encode("unicode_escape").decode().replace("\\x", "\\u00"), h(tag, slot, value)))

# The labels of a mix binding "Blend" on a lowpass, then macro_01 "Cutoff".
labels = [("bypass", None, None), ("input_gain_db", None, None), ("output_gain_db", None, None),
          ("mix", "Blend", "Lowpass"), ("width", None, None), ("macro_01", "Cutoff", "Lowpass")]
fp = 0
for i, (slot, name, module) in enumerate(labels):
    fp ^= h("visible", slot, str(i))
    if name is not None:
        fp ^= h("name", slot, name)
    if module is not None:
        fp ^= h("module", slot, module)
print("    fingerprint 0x%016xULL" % fp)
