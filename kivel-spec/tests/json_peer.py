"""Reads what print_text_forms writes and checks it with Python's json module.

Every text parses; the text and value forms of a spec are equal as parsed
values once the single-precision member is rounded to single precision (the
value form widens it); the text form keeps the declared member order; and
each f64 that the writer prints reads back in Python as the same double,
with the same significant digits and exponent as Python's repr.
"""
import decimal
import json
import math
import struct
import sys

SPEC_ORDER = ["schema_version", "identity", "graph", "controls", "visual", "safety", "synth"]


def single(x):
    return struct.unpack("f", struct.pack("f", x))[0]


def digits(text):
    sign, ds, exp = decimal.Decimal(text).normalize().as_tuple()
    return sign, ds, exp


def check_spec(text, value):
    ordered = json.loads(text, object_pairs_hook=lambda pairs: pairs)
    assert [k for k, _ in ordered] == SPEC_ORDER, [k for k, _ in ordered]
    t, v = json.loads(text), json.loads(value)
    for doc in (t, v):
        doc["safety"]["estimated_cpu_relative"] = single(doc["safety"]["estimated_cpu_relative"])
    assert t == v, (text, value)


def check_numbers(text, hexes):
    tokens = json.loads(text, parse_float=str, parse_int=str)
    values = [float.fromhex(h) for h in hexes.split()]
    assert len(tokens) == len(values)
    for token, x in zip(tokens, values):
        got = float(token)
        assert got == x and math.copysign(1, got) == math.copysign(1, x), (token, x.hex())
        assert digits(token) == digits(repr(x)), (token, repr(x))
        assert "." in token or "e" in token, token


def main():
    seen = 0
    for line in sys.stdin:
        kind, *parts = line.rstrip("\n").split("\t")
        if kind == "spec":
            check_spec(*parts)
        elif kind == "numbers":
            check_numbers(*parts)
        elif kind == "text":
            json.loads(parts[0])
        else:
            raise AssertionError("unknown line " + kind)
        seen += 1
    assert seen >= 6, seen
    print("checked", seen, "lines")


main()
