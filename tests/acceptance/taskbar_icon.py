#!/usr/bin/env python3
"""Finds the notification-area icon in the taskbar of a Wine virtual desktop
(explorer's shell) in a screenshot: the taskbar's background is its most
common colour, and the tray's icons are drawn at its right end, so the
rightmost run of columns holding other colours is the last icon.

    taskbar_icon.py SCREENSHOT LEFT TOP RIGHT BOTTOM

Prints "X Y", the icon's centre in screen coordinates, or nothing."""
import collections
import subprocess
import sys


def main():
    shot = sys.argv[1]
    left, top, right, bottom = (int(v) for v in sys.argv[2:6])
    w, h = right - left, bottom - top
    raw = subprocess.run(["convert", shot, "-crop", f"{w}x{h}+{left}+{top}", "+repage",
                          "-depth", "8", "rgb:-"], check=True, stdout=subprocess.PIPE).stdout
    if len(raw) != w * h * 3:
        sys.exit(f"taskbar_icon: expected {w * h * 3} bytes, got {len(raw)}")
    px = [tuple(raw[i:i + 3]) for i in range(0, len(raw), 3)]
    background = collections.Counter(px).most_common(1)[0][0]

    def differs(p):
        return sum(abs(a - b) for a, b in zip(p, background)) > 60

    # The taskbar's own frame lines run along its edges: look inside them.
    used = [any(differs(px[y * w + x]) for y in range(2, h - 2)) for x in range(w)]
    x = w - 1
    while x >= 0 and not used[x]:
        x -= 1
    if x < 0:
        return
    end, gap = x, 0
    while x >= 0 and gap < 4:
        gap = 0 if used[x] else gap + 1
        x -= 1
    start = x + gap + 1
    rows = [y for y in range(2, h - 2) if any(differs(px[y * w + c]) for c in range(start, end + 1))]
    print(left + (start + end) // 2, top + (rows[0] + rows[-1]) // 2)


main()
