#!/usr/bin/env bash
# "-ip" end to end: orvicast.exe under Wine mirrors to the test projector
# inside a network namespace with loopback only (scripts/netns-run.sh), on a
# private X display started inside it. Projector A listens on
# 127.0.0.1:20057, projector B on 127.0.0.2:20057 (the port is fixed).
#   1. "-ip 127.0.0.1": A gets the configuration packet and frames; no box.
#   2. a second "-ip 127.0.0.2" while the first runs: its session reaches B,
#      it shows the mailslot box with error 183, closes its session (B sees
#      the bye) and ends; the first goes on.
#   3. foreign mailslot messages ("Hello", "Exit" without its zero, two
#      empty ones) and a version reply with a foreign tag do not stop the
#      first, which still streams.
#   4. "-stop" from another process: no box for either, A sees the bye, the
#      first ends with code 0.
#   5. a takeover by another client does not end a "-ip" instance either;
#      "-stop" does; its log holds the lines of its whole run, the
#      session's create included.
#   6. "-ip" to an address nothing answers shows its box and keeps the log
#      of the run before.
#   ip_netns.sh SOURCE_DIR BASE_PREFIX ORVICAST_EXE PROBE_EXE PROJECTOR OUT_DIR
set -u
src=$1; base=$2; exe=$3; probe=$4; projector=$5; out=$6
[ "$(id -u)" -eq 0 ] || { echo "ip_netns.sh: needs root for network namespaces" >&2; exit 1; }
[ -x "$projector" ] || { echo "ip_netns.sh: no test projector at $projector" >&2; exit 1; }
rm -rf "$out"; mkdir -p "$out/a" "$out/b"
# Wine's sockets live in its wineserver, which must start inside the
# namespace: a private copy of the prefix gets a fresh one there.
"$src/scripts/wine-prefix-copy.sh" "$base" "$out/prefix" || exit 1

export ORV_SRC=$src ORV_OUT=$out ORV_EXE=$exe ORV_PROBE=$probe ORV_PROJECTOR=$projector
"$src/scripts/netns-run.sh" -- xvfb-run -a -s "-screen 0 1280x800x24" bash -c '
  set -u
  out=$ORV_OUT
  export WINEPREFIX=$out/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
  . "$ORV_SRC/scripts/wine-env.sh" "$WINEPREFIX"
  # The server stays up until the end: short runs follow one another here,
  # and one that starts as the server shuts down would be lost.
  trap "wineserver -k 2>/dev/null" EXIT
  "$ORV_SRC/scripts/wine-hold.sh" "$WINEPREFIX"
  failures=0
  fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
  pass() { echo "ok: $*"; }
  tab=$(printf "\t")
  "$ORV_PROJECTOR" --bind 127.0.0.1 --port 20057 --control 20100 --no-discovery --out-dir "$out/a" \
    </dev/null >"$out/a/projector.log" 2>&1 &
  pa=$!
  "$ORV_PROJECTOR" --bind 127.0.0.2 --port 20057 --control 20101 --no-discovery --out-dir "$out/b" \
    </dev/null >"$out/b/projector.log" 2>&1 &
  pb=$!
  ctl() {  # port command: the answer line
    python3 - "$1" "$2" <<PY
import socket, sys
s = socket.create_connection(("127.0.0.1", int(sys.argv[1])), timeout=5)
s.sendall((sys.argv[2] + "\n").encode())
data = b""
while not data.endswith(b"\n"):
    chunk = s.recv(4096)
    if not chunk: break
    data += chunk
print(data.decode().strip())
PY
  }
  stat() { ctl "$1" stats | tr " " "\n" | sed -n "s/^$2=//p"; }
  stat_is() { [ "$(stat "$1" "$2")" = "$3" ]; }  # port key value, read each time it is asked
  wait_for() {  # seconds condition...: a last look once the time has passed
    local end=$((SECONDS + $1)); shift
    while [ $SECONDS -lt $end ]; do "$@" && return 0; sleep 0.3; done
    "$@"
  }
  # Packets that carried a picture or told "no change": a still screen
  # sends one frame, then no-change packets.
  packets() { local line; line=$(ctl 20100 stats | tr " " "\n")
    echo $(( $(sed -n "s/^frames=//p" <<<"$line") + $(sed -n "s/^nochange=//p" <<<"$line") )); }
  streaming() { [ "$(stat 20100 connected)" = 1 ] && [ "$(stat 20100 frames)" -ge 1 ] 2>/dev/null &&
    [ "$(packets)" -ge "$1" ] 2>/dev/null; }
  alive() { kill -0 "$1" 2>/dev/null; }
  P() { wine "$ORV_PROBE" "$@" 2>/dev/null | tr -d "\r"; }
  for _ in $(seq 50); do ctl 20100 stats >/dev/null 2>&1 && ctl 20101 stats >/dev/null 2>&1 && break; sleep 0.1; done
  exe_w=$(winepath -w "$ORV_EXE")

  # 1. the first instance streams to A
  P run --timeout 400 -- "$exe_w" -ip 127.0.0.1 >"$out/first.out" &
  first=$!
  if wait_for 90 streaming 10 && [ "$(stat 20100 configs)" = 1 ]; then
    pass "A gets the configuration packet and frames"; else
    fail "A: no stream: $(ctl 20100 stats)"; fi

  # 2. a second -ip: the mailslot box, its own session closed
  got=$(P run --timeout 120 --press-after 8000 -- "$exe_w" -ip 127.0.0.2)
  want="box${tab}orvicast${tab}Error: Error occurred while creating the mailslot: 183${tab}stop"
  [ "$got" = "$want"$'"'"'\n'"'"'"exit${tab}0" ] && pass "second -ip: mailslot box 183" || fail "second -ip: [$got]"
  [ "$(stat 20101 configs)" -ge 1 ] 2>/dev/null && pass "second -ip reached B" || fail "B: $(ctl 20101 stats)"
  wait_for 20 stat_is 20101 bye 1 && pass "second -ip closed its session with bye" || fail "B: $(ctl 20101 stats)"

  # 3. foreign messages and a version reply do not stop the first
  P mailslot Hello >/dev/null
  P mailslot Exit >/dev/null
  P mailslot "" >/dev/null
  P mailslot "" >/dev/null
  ctl 20100 "version zzzzzzzz" >/dev/null
  before=$(packets)
  sleep 3
  alive $first && pass "first survives foreign messages and a version reply" || fail "first ended: $(cat "$out/first.out")"
  [ "$(packets)" -gt "$before" ] 2>/dev/null && pass "first still streams" || fail "A: $(ctl 20100 stats)"
  grep -q "Mailslot message ignored, 5 bytes" "$out"/prefix/drive_c/users/*/Temp/Orvicast.log 2>/dev/null &&
    pass "foreign message logged" || fail "no log line for the foreign message"

  # 4. -stop
  got=$(P run --timeout 60 -- "$exe_w" -stop)
  [ "$got" = "nobox"$'"'"'\n'"'"'"exit${tab}0" ] && pass "-stop shows no box" || fail "-stop: [$got]"
  wait_for 30 stat_is 20100 bye 1 && pass "A got the bye" || fail "A: $(ctl 20100 stats)"
  wait $first
  got=$(cat "$out/first.out")
  [ "$got" = "nobox"$'"'"'\n'"'"'"exit${tab}0" ] && pass "the -ip instance ended without a box" || fail "first: [$got]"

  # 5. a takeover does not end it
  P run --timeout 400 -- "$exe_w" -ip 127.0.0.1 >"$out/third.out" &
  third=$!
  wait_for 60 stat_is 20100 connections 2 || fail "A: no second connection: $(ctl 20100 stats)"
  wait_for 60 streaming $(( $(packets) + 10 )) || fail "A: third instance does not stream: $(ctl 20100 stats)"
  ctl 20100 "cmd 4" >/dev/null
  sleep 3
  alive $third && pass "a takeover leaves the -ip instance running" || fail "third ended: $(cat "$out/third.out")"
  got=$(P run --timeout 60 -- "$exe_w" -stop)
  [ "$got" = "nobox"$'"'"'\n'"'"'"exit${tab}0" ] || fail "-stop after takeover: [$got]"
  wait $third
  [ "$(cat "$out/third.out")" = "nobox"$'"'"'\n'"'"'"exit${tab}0" ] && pass "stopped after the takeover" ||
    fail "third: [$(cat "$out/third.out")]"
  # The log is this run'"'"'s from its start: emptied before the create, whose
  # lines (the display size, the capture) are there.
  runlog=$(cat "$out"/prefix/drive_c/users/*/Temp/Orvicast.log 2>/dev/null)
  for line in "Original resolution" "Initialize GDI...OK" "Closing client end."; do
    grep -qF "$line" <<<"$runlog" && pass "the run'"'"'s log has \"$line\"" || fail "the run'"'"'s log lacks \"$line\""
  done

  # 6. an address nothing answers: the unreachable box, and the log of the
  #    run before is kept (only a session that exists empties it)
  logsize() { cat "$out"/prefix/drive_c/users/*/Temp/Orvicast.log 2>/dev/null | wc -c; }
  before=$(logsize)
  [ "$before" -gt 0 ] || fail "no log of the run before"
  got=$(P run --timeout 60 --press-after 8000 -- "$exe_w" -ip 10.255.255.1)
  case "$got" in
    *"Error: Unreachable host: 10.255.255.1"*) pass "unreachable -ip: its box" ;;
    *) fail "unreachable -ip: [$got]" ;;
  esac
  [ "$(logsize)" -ge "$before" ] && pass "a failed -ip start keeps the log" ||
    fail "a failed -ip start emptied the log ($before bytes before, $(logsize) after)"

  ctl 20100 stats > "$out/a/stats.txt"
  ctl 20100 "snap projector.ppm" >/dev/null
  kill $pa $pb 2>/dev/null
  wineserver -k 2>/dev/null
  echo "ip_netns: $failures failed"
  [ $failures -eq 0 ]
'
rc=$?
echo "projector A: $(cat "$out/a/stats.txt" 2>/dev/null)"
exit $rc
