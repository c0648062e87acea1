#!/usr/bin/env python3
"""A projector's discovery side for the namespace tests.

Listens on UDP port 20057 of every address of its (network namespace's) host,
records every datagram it receives as one JSON line (sender, header
destination address, bytes in hex) and answers each request like a projector:
the echoed 4-byte prefix, then "LQP ECHO" with NAME, WIDTH, HEIGHT and
SESSIONS. NAME tells which local address answered ("Pivra 10.213.7.2").

With --noise it first sends, for each request, a datagram too long for the
client's receive area and one that is not a reply, so the client's listener
must survive both before the real answer arrives.

Runs until it is killed, or for --seconds.
"""
import argparse
import json
import socket
import struct
import time

IP_PKTINFO = 8  # Linux; Python's socket module does not name it


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--record", required=True)
    ap.add_argument("--port", type=int, default=20057)
    ap.add_argument("--seconds", type=float, default=120.0)
    ap.add_argument("--noise", action="store_true")
    ap.add_argument("--ready", help="file written once the socket listens")
    args = ap.parse_args()

    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.setsockopt(socket.IPPROTO_IP, IP_PKTINFO, 1)
    s.bind(("0.0.0.0", args.port))
    s.settimeout(0.5)
    if args.ready:
        with open(args.ready, "w") as f:
            f.write("ready\n")
    end = time.monotonic() + args.seconds
    with open(args.record, "a", buffering=1) as record:
        while time.monotonic() < end:
            try:
                data, anc, _flags, sender = s.recvmsg(65535, 256)
            except socket.timeout:
                continue
            local = dest = ""
            for level, kind, blob in anc:
                if level == socket.IPPROTO_IP and kind == IP_PKTINFO and len(blob) >= 12:
                    _ifindex, spec_dst, addr = struct.unpack("i4s4s", blob[:12])
                    local = socket.inet_ntoa(spec_dst)
                    dest = socket.inet_ntoa(addr)
            record.write(json.dumps({"src": sender[0], "sport": sender[1], "dst": dest,
                                     "local": local, "hex": data.hex()}) + "\n")
            if len(data) < 4 or not data[4:].startswith(b"LQP REQ\n"):
                continue
            if args.noise:
                s.sendto(data[:4] + b"LQP ECHO\n" + b"N" * 1400, sender)
                s.sendto(data[:4] + b"HELLO\n", sender)
            reply = data[:4] + ("LQP ECHO\nNAME=Pivra %s\nWIDTH=1920\nHEIGHT=1080\nSESSIONS=1\n" % local).encode()
            s.sendto(reply, sender)


if __name__ == "__main__":
    main()
