#!/usr/bin/env python3
# Writes mod_amount_oracle.inc: the matrix's amount texts as Python's format(x, "+.2f") writes
# them, one C++ initializer per line. Run once with Debian's python3; the output is committed.
import math

values = [0.5, -1.0, 0.0, -0.0, 1.0, 1.7, -1.7, 0.005, 0.015, 0.125, -0.125, 2.675, -0.004999,
          0.9999, -0.9951, 1e20, -1e-9, 123.456, float("nan"), float("inf"), float("-inf")]


def cpp(x):
    if math.isnan(x):
        return "std::numeric_limits<double>::quiet_NaN()"
    if math.isinf(x):
        return ("-" if x < 0 else "") + "std::numeric_limits<double>::infinity()"
    return repr(x)


with open("mod_amount_oracle.inc", "w") as out:
    out.write("// Made by mod_amount_oracle.py; do not edit.\n")
    for x in values:
        out.write('{%s, "%s"},\n' % (cpp(x), format(x, "+.2f")))
