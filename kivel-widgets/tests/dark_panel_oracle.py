#!/usr/bin/python3
"""Prints, for the panel colours of colors_test.cpp's dark-set table, the luma in single
precision (0.587 g + 0.299 r + 0.114 b, summed in that order with numpy.float32) and whether
it falls below 128, as an independent check of the edge: #808080 sits exactly on it.

Run: /usr/bin/python3 dark_panel_oracle.py > dark_panel_oracle.txt
"""
import numpy as np

PANELS = ["808080", "7F8080", "80807F", "807F80", "1E1E1E", "FF0000", "F2EFE9", "000000", "FFFFFF"]

for hex_text in PANELS:
    r, g, b = (np.float32(int(hex_text[i:i + 2], 16)) for i in (0, 2, 4))
    luma = np.float32(np.float32(np.float32(0.587) * g) + np.float32(np.float32(0.299) * r))
    luma = np.float32(luma + np.float32(np.float32(0.114) * b))
    print(f"#{hex_text} luma {luma!r:>12} {'dark' if luma < np.float32(128) else 'light'}")
