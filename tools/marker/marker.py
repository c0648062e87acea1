#!/usr/bin/env python3
"""orv-marker: changes a small square of an X display at known times, so that
the time from a change on the screen to the projector's picture of it can be
measured (bench/e2e.sh, the acceptance run).

The square is an override-redirect window kept above the others. Each change
gives it the next colour of PALETTE (two changes in a row never share one),
waits until the X server has drawn it (a round trip: the server handles
requests in order) and writes one line:

  change N colour=R,G,B sent_us=T0 drawn_us=T1

T0 is when the request left, T1 when the server's answer came back, both
CLOCK_MONOTONIC in microseconds: the change reached the screen between the two.
The square's colour before the first change is black.

  marker.py --display :N --geometry WxH+X+Y --changes N --every MS [--jitter MS]
            [--settle S] [--log FILE] [--seed N]

Changes come every MS milliseconds plus a random 0..jitter, so that they fall
at every phase of the program's capture passes. Needs only libX11 (ctypes).
"""
import argparse
import ctypes
import ctypes.util
import random
import re
import sys
import time

# White, red, black, green, blue, yellow: far apart in every channel pair, so
# that a lossy picture of one is never nearer to another.
PALETTE = [(255, 255, 255), (255, 0, 0), (0, 0, 0), (0, 255, 0), (0, 0, 255), (255, 255, 0)]
START = (0, 0, 0)
CW_OVERRIDE_REDIRECT = 1 << 9


class SetWindowAttributes(ctypes.Structure):
    _fields_ = [("background_pixmap", ctypes.c_ulong), ("background_pixel", ctypes.c_ulong),
                ("border_pixmap", ctypes.c_ulong), ("border_pixel", ctypes.c_ulong), ("bit_gravity", ctypes.c_int),
                ("win_gravity", ctypes.c_int), ("backing_store", ctypes.c_int), ("backing_planes", ctypes.c_ulong),
                ("backing_pixel", ctypes.c_ulong), ("save_under", ctypes.c_int), ("event_mask", ctypes.c_long),
                ("do_not_propagate_mask", ctypes.c_long), ("override_redirect", ctypes.c_int),
                ("colormap", ctypes.c_ulong), ("cursor", ctypes.c_ulong)]


def load_xlib():
    name = ctypes.util.find_library("X11") or "libX11.so.6"
    x = ctypes.CDLL(name)
    x.XOpenDisplay.restype = ctypes.c_void_p
    x.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x.XDefaultScreen.argtypes = [ctypes.c_void_p]
    x.XRootWindow.restype = ctypes.c_ulong
    x.XRootWindow.argtypes = [ctypes.c_void_p, ctypes.c_int]
    x.XCreateSimpleWindow.restype = ctypes.c_ulong
    x.XCreateSimpleWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                                      ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_ulong]
    x.XChangeWindowAttributes.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong,
                                          ctypes.POINTER(SetWindowAttributes)]
    for f in ("XMapRaised", "XRaiseWindow", "XClearWindow", "XDestroyWindow"):
        getattr(x, f).argtypes = [ctypes.c_void_p, ctypes.c_ulong]
    x.XSetWindowBackground.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong]
    x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
    x.XCloseDisplay.argtypes = [ctypes.c_void_p]
    return x


def pixel(rgb):  # a 24-bit TrueColor visual, as Xvfb's -screen WxHx24 gives
    return (rgb[0] << 16) | (rgb[1] << 8) | rgb[2]


def micro_now():
    return time.clock_gettime_ns(time.CLOCK_MONOTONIC) // 1000


def main():
    ap = argparse.ArgumentParser(description="changes a square of an X display at known times")
    ap.add_argument("--display", required=True)
    ap.add_argument("--geometry", required=True, help="WxH+X+Y")
    ap.add_argument("--changes", type=int, default=100)
    ap.add_argument("--every", type=float, default=400, help="milliseconds between changes")
    ap.add_argument("--jitter", type=float, default=100, help="random milliseconds added to each wait")
    ap.add_argument("--settle", type=float, default=1.0, help="seconds the first colour shows before change 0")
    ap.add_argument("--log", default="-")
    ap.add_argument("--seed", type=int, default=1)
    a = ap.parse_args()
    m = re.fullmatch(r"(\d+)x(\d+)\+(\d+)\+(\d+)", a.geometry)
    if not m:
        ap.error("--geometry must be WxH+X+Y")
    w, h, gx, gy = (int(v) for v in m.groups())
    x = load_xlib()
    dpy = x.XOpenDisplay(a.display.encode())
    if not dpy:
        sys.exit("marker: cannot open display %s" % a.display)
    root = x.XRootWindow(dpy, x.XDefaultScreen(dpy))
    win = x.XCreateSimpleWindow(dpy, root, gx, gy, w, h, 0, 0, pixel(START))
    attrs = SetWindowAttributes()
    attrs.override_redirect = 1
    x.XChangeWindowAttributes(dpy, win, CW_OVERRIDE_REDIRECT, ctypes.byref(attrs))
    x.XMapRaised(dpy, win)
    x.XSync(dpy, 0)
    out = sys.stdout if a.log == "-" else open(a.log, "w")
    rng = random.Random(a.seed)
    time.sleep(a.settle)
    try:
        for n in range(a.changes):
            time.sleep((a.every + rng.uniform(0, a.jitter)) / 1000.0)
            colour = PALETTE[n % len(PALETTE)]
            sent = micro_now()
            x.XSetWindowBackground(dpy, win, pixel(colour))
            x.XClearWindow(dpy, win)
            x.XRaiseWindow(dpy, win)
            x.XSync(dpy, 0)
            drawn = micro_now()
            out.write("change %d colour=%d,%d,%d sent_us=%d drawn_us=%d\n" % ((n,) + colour + (sent, drawn)))
            out.flush()
        time.sleep(a.every / 1000.0)
    finally:
        x.XDestroyWindow(dpy, win)
        x.XSync(dpy, 0)
        x.XCloseDisplay(dpy)
        if out is not sys.stdout:
            out.close()


if __name__ == "__main__":
    main()
