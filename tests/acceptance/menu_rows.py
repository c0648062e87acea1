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

    dark = [bool(dark_columns(y)) for y in range(h)]
    start = None
    for y, d in enumerate(dark + [False]):
        if d and start is None:
            start = y
        elif not d and start is not None:
            leftmost = min(min(dark_columns(r)) for r in range(start, y))
            print(top + start, top + y - 1, left + leftmost)
            start = None


main()
