#!/usr/bin/env python3
"""Finds the item rows of a popup menu in a screenshot: the horizontal bands
of pixel rows that hold dark (text) pixels inside the menu's rectangle.
Separators are drawn in light greys and the check mark shares its item's
row, so each band is one item, top to bottom.

    menu_rows.py SCREENSHOT LEFT TOP RIGHT BOTTOM

Prints one line "TOP BOTTOM LEFTMOST" per item: its screen rows (inclusive)
and the leftmost screen column with a dark pixel, which is the check mark's
when the item carries one."""
import subprocess
import sys


def main():
    shot = sys.argv[1]
    left, top, right, bottom = (int(v) for v in sys.argv[2:6])
    w, h = right - left, bottom - top
    raw = subprocess.run(["convert", shot, "-crop", f"{w}x{h}+{left}+{top}", "+repage",
                          "-colorspace", "gray", "-depth", "8", "gray:-"],
                         check=True, stdout=subprocess.PIPE).stdout
    if len(raw) != w * h:
        sys.exit(f"menu_rows: expected {w * h} pixels, got {len(raw)}")
    def dark_columns(y):
        return [x for x in range(2, w - 2) if raw[y * w + x] < 80]

    # Anti-aliased glyphs can leave a light row inside a line of text: rows
    # a few pixels apart belong to one item (items are far more apart).
    dark_rows = [y for y in range(h) if dark_columns(y)]
    bands = []
    for y in dark_rows:
        if bands and y - bands[-1][1] <= 3:
            bands[-1][1] = y
        else:
            bands.append([y, y])
    for first, last in bands:
        leftmost = min(min(dark_columns(r)) for r in range(first, last + 1) if dark_columns(r))
        print(top + first, top + last, left + leftmost)


main()
