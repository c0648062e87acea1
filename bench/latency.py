#!/usr/bin/env python3
"""The time from a change on the screen to the projector's decoded picture of
it, from the marker's log (tools/marker/marker.py) and the test projector's
frame log (orv-projector --frame-log with --probe on the marker's square).

  latency.py --changes MARKER.log --frames FRAMES.log [--program-log Orvicast.log]
             [--label TEXT] [--summary FILE] [--bound SECONDS]

A change counts from the X server's answer to it (the server has drawn it by
then) to the decoding of the first frame whose probed square shows its colour.
A change the screen overwrote before any frame showed it is "missed".

Where the time went, per change, from the frame that showed it and the
packet before it (the program captures each picture during the pass before
the one that encodes it, on a thread of its own):
  wait     the change to the start of the capture that caught it, which is
           the start of the pass before the frame's: its encoder tick, or
           for a no-change pass the arrival of its no-change packet less the
           encoder's 10 ms sleep when nothing changed (the change detection
           before that sleep, a millisecond or two, stays in the wait)
  capture+pipe  that start to the frame's encoder tick: the capture, and the
           picture waiting in its slot while the previous pass encodes, sends
           and paces
  encode   the encoder tick to the arrival of the frame's first bytes at the
           projector's socket (the kernel's receive time)
  send     the arrival of its first bytes to that of its last
  queue    the arrival of its last bytes to the start of its decoding: the
           projector busy with the frames before it
  decode   its decoding
The encoder tick is the frame header's millisecond tick (GetTickCount); its
offset to CLOCK_MONOTONIC is taken from the frame that arrived soonest after
its tick, so the encode stage is measured from a floor of about 1 ms.
Arrivals are the kernel's time of the newest segment of the read that
brought the bytes (read times where the kernel gave none).

--bound: exit 1 when a change took longer or was missed. --summary appends
one line of the figures (for bench/e2e.sh's table).
"""
import argparse
import re
import sys


def parse_kv(line):
    return dict(kv.split("=", 1) for kv in line.split()[1:] if "=" in kv)


def read_changes(path):
    changes = []
    with open(path) as f:
        for line in f:
            if line.startswith("change "):
                kv = parse_kv(line)
                changes.append({"colour": tuple(int(v) for v in kv["colour"].split(",")),
                                "sent": int(kv["sent_us"]), "drawn": int(kv["drawn_us"])})
    return changes


def read_packets(path):
    packets = []
    with open(path) as f:
        for line in f:
            kind = line.split(" ", 1)[0]
            if kind not in ("frame", "nochange"):
                continue
            kv = parse_kv(line)
            p = {"kind": kind, "first": int(kv["first_us"]), "whole": int(kv["whole_us"])}
            p["arrived"] = int(kv.get("arrived_us", 0)) or p["first"]
            if kind == "frame":
                p["arrived_whole"] = int(kv.get("arrived_whole_us", 0)) or p["whole"]
                p.update(tick=int(kv["tick"]), decoded=int(kv["decoded_us"]), bytes=int(kv["bytes"]),
                         decode_start=int(kv.get("decode_start_us", kv["whole_us"])),
                         colour=None if kv.get("probe", "-") == "-" else tuple(int(v) for v in kv["probe"].split(",")))
            packets.append(p)
    return packets


def nearest(colour, palette):
    if colour is None:
        return None
    best = min(palette, key=lambda c: sum((a - b) ** 2 for a, b in zip(c, colour)))
    return best if sum((a - b) ** 2 for a, b in zip(best, colour)) < 100 ** 2 else None


def percentile(values, p):  # nearest rank
    v = sorted(values)
    if not v:
        return float("nan")
    k = max(0, min(len(v) - 1, int(-(-p * len(v) // 100)) - 1))
    return v[k]


# A no-change pass: its packet leaves after the change detection and the
# encoder's sleep when nothing changed.
NO_CHANGE_SLEEP_US = 10000


def median(values):
    v = sorted(values)
    if not v:
        return float("nan")
    n = len(v)
    return v[n // 2] if n % 2 else (v[n // 2 - 1] + v[n // 2]) / 2


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--changes", required=True)
    ap.add_argument("--frames", required=True)
    ap.add_argument("--program-log")
    ap.add_argument("--label", default="")
    ap.add_argument("--summary")
    ap.add_argument("--bound", type=float)
    a = ap.parse_args()
    changes = read_changes(a.changes)
    packets = read_packets(a.frames)
    frames = [i for i, p in enumerate(packets) if p["kind"] == "frame"]
    palette = sorted({c["colour"] for c in changes})
    offset_ms = min((packets[i]["arrived"] // 1000 - packets[i]["tick"] for i in frames), default=0)

    def tick_us(p):
        return (p["tick"] + offset_ms) * 1000

    rows, missed = [], 0
    for n, ch in enumerate(changes):
        after = changes[n + 1] if n + 1 < len(changes) else None
        hit = None
        for i in frames:
            p = packets[i]
            if p["decoded"] <= ch["sent"]:
                continue
            shown = nearest(p["colour"], palette)
            if shown == ch["colour"]:
                hit = i
                break
            if after and p["decoded"] > after["sent"] and shown == after["colour"]:
                break
        if hit is None:
            missed += 1
            continue
        f = packets[hit]
        t = ch["drawn"]
        enc = tick_us(f)
        prev = packets[hit - 1] if hit > 0 else None
        start = None
        if prev is not None:
            start = tick_us(prev) if prev["kind"] == "frame" else prev["arrived"] - NO_CHANGE_SLEEP_US
        rows.append({"total": f["decoded"] - t, "x": ch["drawn"] - ch["sent"],
                     "wait": None if start is None else start - t,
                     "pipe": None if start is None else enc - start,
                     "encode": f["arrived"] - enc, "send": f["arrived_whole"] - f["arrived"],
                     "queue": f["decode_start"] - f["arrived_whole"], "decode": f["decoded"] - f["decode_start"],
                     "bytes": f["bytes"]})

    ms = lambda us: us / 1000.0
    totals = [ms(r["total"]) for r in rows]
    label = (a.label + ": ") if a.label else ""
    print("%s%d changes, %d shown, %d missed (the screen changed again before a frame showed them)" %
          (label, len(changes), len(rows), missed))
    stages = ["wait", "pipe", "encode", "send", "queue", "decode"]
    names = {"wait": "wait for the capture", "pipe": "capture+pipe", "encode": "encode", "send": "send",
             "queue": "queue at the projector", "decode": "decode"}
    med = {s: median([ms(r[s]) for r in rows if r[s] is not None]) for s in stages}
    if rows:
        print("%schange to decoded frame: median %.1f ms, p95 %.1f ms, max %.1f ms (X round trip of a change: "
              "median %.2f ms)" % (label, median(totals), percentile(totals, 95), max(totals),
                                   median([ms(r["x"]) for r in rows])))
        print("%swhere it went (medians): %s ms" % (label, ", ".join("%s %.1f" % (names[s], med[s]) for s in stages)))
        slow = sorted(rows, key=lambda r: r["total"])[-max(1, len(rows) // 10):]
        print("%sthe slowest tenth (%d change%s, %.1f ms and more), means: %s ms" % (
            label, len(slow), "" if len(slow) == 1 else "s", ms(slow[0]["total"]),
            ", ".join("%s %.1f" % (names[s], sum(ms(r[s]) for r in slow if r[s] is not None) /
                                   max(1, sum(1 for r in slow if r[s] is not None))) for s in stages)))
        print("%sframes that showed a change: median %d bytes" % (label, median([r["bytes"] for r in rows])))
    plog = None
    if a.program_log:
        pat = re.compile(r"FPS=(\d+), Capture: (-?\d+) ms, Encode: (-?\d+) ms, send: (-?\d+) ms")
        try:
            with open(a.program_log, errors="replace") as f:
                found = [tuple(int(v) for v in m.groups()) for m in map(pat.search, f) if m]
        except OSError:
            found = []
        if found:
            plog = [median([r[k] for r in found]) for k in range(4)]
            print("%sprogram log (level 7, one pass a second, %d lines): medians FPS %g, capture wait %g ms, "
                  "encode %g ms, send %g ms" % (label, len(found), *plog))
    if a.summary:
        with open(a.summary, "a") as f:
            f.write("%-22s %4d %4d %8.1f %8.1f %8.1f %8.1f %8.1f %8.1f %8.1f %8.1f\n" % (
                a.label or "-", len(rows), missed, median(totals) if rows else float("nan"),
                percentile(totals, 95), med["wait"], med["pipe"], med["encode"], med["send"], med["queue"],
                med["decode"]))
    if a.bound is not None:
        late = [t for t in totals if t > a.bound * 1000]
        if missed or late or not rows:
            print("%s%d changes over %.3f s, %d missed" % (label, len(late), a.bound, missed))
            return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
