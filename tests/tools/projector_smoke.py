#!/usr/bin/env python3
"""The test projector on loopback: discovery reply, the LQP packets it counts,
the commands it sends and its connection faults, seen from a plain socket
client written from the protocol tables (not from the client's code)."""
import os
import socket
import struct
import subprocess
import sys
import time

BIN = sys.argv[1]
ZVQTOOL = sys.argv[2]  # encodes the frames the frame log is checked with
WORK = sys.argv[3]
os.makedirs(WORK, exist_ok=True)
FRAME_LOG = os.path.join(WORK, "frames.log")
failures = []


def check(cond, what):
    if not cond:
        failures.append(what)
        print("FAIL:", what)


def free_port(kind):
    s = socket.socket(socket.AF_INET, kind)
    s.bind(("127.0.0.1", 0))
    p = s.getsockname()[1]
    s.close()
    return p


def header(cmd, length, tag=b"LQP "):
    return tag + struct.pack(">III", 0, cmd, length)


def recv_exact(s, n):
    out = b""
    while len(out) < n:
        k = s.recv(n - len(out))
        if not k:
            raise EOFError
        out += k
    return out


port = free_port(socket.SOCK_STREAM)
control_port = free_port(socket.SOCK_STREAM)
proc = subprocess.Popen([BIN, "--bind", "127.0.0.1", "--port", str(port), "--discovery-port", str(port),
                         "--control", str(control_port), "--name", "Room 1", "--width", "1366", "--height",
                         "768", "--frame-log", FRAME_LOG, "--probe", "16,16,32,32"], stdin=subprocess.DEVNULL,
                        text=True)
try:
    ctl = None
    for _ in range(100):
        try:
            ctl = socket.create_connection(("127.0.0.1", control_port), timeout=5)
            break
        except OSError:
            time.sleep(0.05)
    assert ctl, "projector did not start"
    ctl_file = ctl.makefile("rw")

    def command(line):
        ctl_file.write(line + "\n")
        ctl_file.flush()
        return ctl_file.readline().strip()

    def stats():
        ans = command("stats")
        assert ans.startswith("ok "), ans
        return dict(kv.split("=", 1) for kv in ans[3:].split())

    # Discovery: the 4-byte prefix comes back unchanged in front of the reply.
    u = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    u.settimeout(5)
    prefix = struct.pack("<I", 0xDEADBEEF)
    u.sendto(prefix + b"LQP REQ\nNAME=PC1\nIP=?\n", ("127.0.0.1", port))
    data, _ = u.recvfrom(2048)
    check(data[:4] == prefix, "discovery prefix echoed")
    check(data[4:] == b"LQP ECHO\nNAME=Room 1\nWIDTH=1366\nHEIGHT=768\nSESSIONS=0\n", "discovery reply text %r" % data[4:])
    u.sendto(prefix + b"LQP ECHO\n", ("127.0.0.1", port))  # not a request: no answer
    u.settimeout(0.5)
    try:
        u.recvfrom(2048)
        check(False, "a non-request got an answer")
    except socket.timeout:
        pass

    # A session: configuration, no-change, a bad tag, bye.
    s = socket.create_connection(("127.0.0.1", port), timeout=5)
    cfg = header(0, 48) + struct.pack(">IIIIIIIIIII", 0, 0x202, 0, 1280, 800, 1280, 800, 0, 0, 0, 1) + struct.pack(">I", 7)
    assert len(cfg) == 64
    s.sendall(cfg + header(254, 20) + bytes(20) + header(254, 20, b"XXXX") + bytes(20) + header(10, 20) + bytes(20))
    time.sleep(0.3)
    st = stats()
    check(st["connected"] == "1" and st["configs"] == "1" and st["config"] == "1280x800", "configuration counted %r" % st)
    check(st["config_time"] == str((1 << 32) + 7), "configuration time %s" % st["config_time"])
    check(st["nochange"] == "1" and st["bye"] == "1" and st["other"] == "1", "no-change, bad tag, bye %r" % st)
    check(st["conn_first_packet"] == "0", "first packet is the configuration")

    # The frame log dates each packet's first and last bytes and its decoding,
    # and probes the marker square of the decoded picture: a red picture, then
    # the same with a blue square (the probed rectangle), whose packet comes
    # in two parts 150 ms apart; then a no-change packet.
    side = 64
    red = bytes([0, 0, 255, 255]) * (side * side)
    square = bytearray(red)
    for y in range(16, 48):
        for x in range(16, 48):
            square[(y * side + x) * 4:(y * side + x) * 4 + 4] = bytes([255, 0, 0, 255])
    pictures = []
    for name, data in (("red", red), ("square", bytes(square))):
        path = os.path.join(WORK, name + ".bgra")
        with open(path, "wb") as f:
            f.write(data)
        pictures.append(path)
    frame_prefix = os.path.join(WORK, "frame")
    subprocess.run([ZVQTOOL, "encode", "-s", "%dx%d" % (side, side), "-o", frame_prefix] + pictures, check=True,
                   stdout=subprocess.DEVNULL)
    packets = []
    for i in range(2):
        with open("%s-%04d.zvq" % (frame_prefix, i), "rb") as f:
            frame = f.read()
        packets.append(header(0, 20 + len(frame)) + struct.pack(">IIIII", 0, side, side, 32, 0x202) + frame)
    s.sendall(packets[0])
    time.sleep(0.1)
    half = len(packets[1]) // 2
    s.sendall(packets[1][:half])
    time.sleep(0.15)
    s.sendall(packets[1][half:] + header(254, 20) + bytes(20))
    time.sleep(0.3)
    with open(FRAME_LOG) as f:
        lines = [dict(kv.split("=", 1) for kv in line.split()[1:]) | {"kind": line.split()[0]} for line in f]
    kinds = [ln["kind"] for ln in lines]
    check(kinds == ["nochange", "frame", "frame", "nochange"], "frame log lines %r" % kinds)
    if kinds == ["nochange", "frame", "frame", "nochange"]:
        first, second = lines[1], lines[2]
        # The first no-change packet came with the configuration, possibly
        # before the accepted socket was told to date what arrives.
        for ln in lines[1:]:
            check(0 < int(ln["arrived_us"]) <= int(ln["first_us"]) <= int(ln["whole_us"]),
                  "a packet arrives, then its first byte is read, then its last %r" % ln)
        for ln in (first, second):
            check(int(ln["arrived_us"]) <= int(ln["arrived_whole_us"]) <= int(ln["whole_us"]) <=
                  int(ln["decode_start_us"]) <= int(ln["decoded_us"]) and ln["ok"] == "1",
                  "read, then decoded %r" % ln)

        def near(probe, rgb):
            return all(abs(int(v) - c) <= 24 for v, c in zip(probe.split(","), rgb))

        check(first["diff"] == "0" and near(first["probe"], (255, 0, 0)), "the first frame probes red %r" % first)
        check(first["id"] == "0" and second["id"] == "1", "frame ids %r %r" % (first["id"], second["id"]))
        check(near(second["probe"], (0, 0, 255)), "the second frame probes the blue square %r" % second)
        for what, first_key, last_key in (("read", "first_us", "whole_us"),
                                          ("arrived", "arrived_us", "arrived_whole_us")):
            spread = int(second[last_key]) - int(second[first_key])
            check(140000 <= spread < 1000000, "the split packet's first and last bytes %s %d us apart" %
                  (what, spread))
        check(int(lines[3]["first_us"]) >= int(second["whole_us"]), "the no-change packet after the frame")

    u.settimeout(5)
    u.sendto(prefix + b"LQP REQ\nNAME=PC1\nIP=?\n", ("127.0.0.1", port))
    check(u.recvfrom(2048)[0].endswith(b"SESSIONS=1\n"), "SESSIONS=1 while connected")

    # Commands from the projector, read back as the client would.
    cases = [("cmd 4", 4, b""), ("cmd 6", 6, b""), ("cmd 8", 8, b""), ("cmd 14", 14, b""), ("cmd 3 abc", 3, b"abc"),
             ("version d7c41e09", 20, b"d7c41e09"), ("long", 14, bytes(1025))]
    for line, cmd, payload in cases:
        check(command(line) == "ok", line)
        h = recv_exact(s, 16)
        tag, res, c, n = h[:4], *struct.unpack(">III", h[4:])
        check(tag == b"LQP " and res == 0 and c == cmd and n == len(payload), "%s header %r" % (line, h))
        check(recv_exact(s, n) == payload, "%s payload" % line)
    check(command("badtag") == "ok", "badtag")
    h = recv_exact(s, 16)
    check(h[:4] == b"XQP " and recv_exact(s, 8) == bytes(8), "bad tag packet")

    check(command("drop") == "ok", "drop")
    try:
        check(s.recv(16) == b"", "connection closed by drop")
    except ConnectionResetError:
        pass
    s.close()

    # Faults for the client's reconnect logic.
    check(command("drop-on-accept 1") == "ok", "drop-on-accept")
    before = stats()
    s = socket.create_connection(("127.0.0.1", port), timeout=5)
    s.settimeout(0.5)
    try:  # held open until the client speaks, so the client sees its connect complete
        early = s.recv(16)
        check(False, "drop-on-accept ended the connection before the client spoke (%r)" % early)
    except socket.timeout:
        pass
    except ConnectionResetError:
        check(False, "drop-on-accept reset the connection before the client spoke")
    s.settimeout(5)
    s.sendall(cfg)
    try:
        check(s.recv(16) == b"", "dropped at the first bytes")
    except ConnectionResetError:
        pass
    s.close()
    after = stats()
    check(int(after["connections"]) == int(before["connections"]) + 1, "drop-on-accept counts the connection")
    check(after["configs"] == before["configs"], "drop-on-accept takes no packet")
    check(command("drop-after-config") == "ok", "drop-after-config")
    s = socket.create_connection(("127.0.0.1", port), timeout=5)
    s.sendall(cfg)
    try:
        check(s.recv(16) == b"", "dropped after configuration")
    except ConnectionResetError:
        pass
    s.close()
    check(command("refuse on") == "ok", "refuse on")
    try:
        socket.create_connection(("127.0.0.1", port), timeout=5).close()
        check(False, "connect while refusing")
    except ConnectionRefusedError:
        pass
    check(command("refuse off") == "ok", "refuse off")
    socket.create_connection(("127.0.0.1", port), timeout=5).close()

    # A rate limit: what the client sends is taken slowly, all of it in the end.
    check(command("slow 100000") == "ok", "slow")
    check(command("slow fast").startswith("error"), "slow refuses a non-number")
    s = socket.create_connection(("127.0.0.1", port), timeout=5)
    before = stats()
    count = 8000  # 288000 bytes of no-change packets: about 3 s at the rate
    s.setblocking(False)
    data = (header(254, 20) + bytes(20)) * count
    sent = 0
    deadline = time.time() + 30
    while sent < len(data) and time.time() < deadline:
        try:
            sent += s.send(data[sent:])
        except BlockingIOError:
            time.sleep(0.01)
    s.setblocking(True)
    check(sent == len(data), "the slow projector took the bytes in the end")
    mid = stats()
    check(int(mid["nochange"]) - int(before["nochange"]) < count, "slow reads behind the sender %r" % mid["nochange"])
    check(mid["slow"] == "100000", "slow rate in stats")
    for _ in range(200):
        if int(stats()["nochange"]) - int(before["nochange"]) == count:
            break
        time.sleep(0.1)
    check(int(stats()["nochange"]) - int(before["nochange"]) == count, "every packet read at the slow rate")
    check(command("slow off") == "ok" and stats()["slow"] == "0", "slow off")
    s.close()

    check(command("snap ../x.ppm").startswith("error"), "snap refuses a path")
    check(command("nonsense").startswith("error"), "unknown control command")
    check(command("quit") == "ok quit", "quit")
    proc.wait(timeout=10)
    check(proc.returncode == 0, "exit code %s" % proc.returncode)
finally:
    if proc.poll() is None:
        proc.kill()
        proc.wait()

print("projector smoke: %d failures" % len(failures))
sys.exit(1 if failures else 0)
