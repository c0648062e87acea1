#!/usr/bin/env bash
# The real main window under Wine against the test projector, inside a
# network namespace (scripts/netns-run.sh --peer): the window's discovery
# broadcasts reach only the peer namespace, where the projector answers and
# takes the session.
#
#   main_window_netns.sh SOURCE_DIR BASE_PREFIX EXE LANGUAGE SHOTS_DIR PROJECTOR [SCENARIO]
#
# The projector reads its commands from a file that the Windows program
# appends to (tail -f) and writes its answers to a log the program reads.
# The program runs on its own Xvfb display in a private copy of the build's
# prefix, whose wineserver starts inside the namespace (as in
# tests/net/discovery_netns.sh). Pass: the program ends with code 0 (it
# chooses Exit with a session running) and the projector then counts two
# bye packets (Disconnect, then Exit).
#
# SCENARIO "hotspot" (default "tour"): a second veth pair gives the peer
# 192.168.43.1, the projector's address on its own hotspot, so the
# projector answers from there too; the program writes the bye count the
# projector must show once its close button has ended it. SCENARIO
# "nodiscovery": every UDP port from the program's discovery port up is
# taken in the program's namespace, so discovery and broadcast cannot
# start; the program ends with Exit and no session.
set -euo pipefail

# Inside the namespace (the script runs itself there).
if [ "${1:-}" = "--inside" ]; then
  set -u
  cmd=$ORV_WORK/projector.cmd log=$ORV_WORK/projector.log
  : > "$log"
  # The projector starts silent, so the window's start view can be seen; the
  # program lets it answer.
  echo "silent on" > "$cmd"
  if [ "$ORV_SCENARIO" = hotspot ]; then
    ip link add orvhs0 type veth peer name orvhs1 netns "$ORV_PEER_NS"
    ip addr add 192.168.43.2/24 dev orvhs0
    ip link set orvhs0 up
    ip -n "$ORV_PEER_NS" addr add 192.168.43.1/24 dev orvhs1
    ip -n "$ORV_PEER_NS" link set orvhs1 up
  fi
  expect=$ORV_WORK/expected-bye
  echo 2 > "$expect"
  holders=""
  if [ "$ORV_SCENARIO" = nodiscovery ]; then
    # Four holders, each within the open-file limit.
    for first in 20058 32058 44058 56058; do
      python3 - "$first" "$ORV_WORK/ports-held-$first" <<'PY' &
import socket, sys, time
first = int(sys.argv[1])
held = []
for port in range(first, min(first + 12000, 65535)):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind(("0.0.0.0", port))
    held.append(s)
open(sys.argv[2], "w").close()
time.sleep(900)
PY
      holders="$holders $!"
    done
    for _ in $(seq 100); do [ "$(ls "$ORV_WORK" | grep -c '^ports-held-')" -eq 4 ] && break; sleep 0.1; done
    [ "$(ls "$ORV_WORK" | grep -c '^ports-held-')" -eq 4 ] || { echo "FAIL the UDP ports could not be taken"; exit 1; }
  fi
  export ORV_CMD_UNIX=$cmd ORV_LOG_UNIX=$log
  ip netns exec "$ORV_PEER_NS" bash -c 'tail -f "$ORV_CMD_UNIX" | "$ORV_PROJECTOR_BIN" --bind 0.0.0.0 \
      --name "Test Projector" --width 1366 --height 768 --sessions 0 >"$ORV_LOG_UNIX" 2>&1' &
  export ORV_PROJECTOR_CMD="Z:${cmd//\//\\}" ORV_PROJECTOR_LOG="Z:${log//\//\\}"
  export ORV_SHOTS="Z:${ORV_SHOTS_UNIX//\//\\}" ORV_PEER_IP ORV_EXPECT="Z:${expect//\//\\}"
  export WINEPREFIX=$ORV_WORK/prefix WINEDEBUG=${WINEDEBUG:--all}
  . "$(dirname "$0")/../../scripts/wine-env.sh" "$WINEPREFIX"
  export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-"mscoree,mshtml=;winemenubuilder.exe=d"}
  set +e
  # A drag needs the X pointer itself to press, move and release: Wine
  # ends its move loop at the first X event that shows no button down. The
  # program asks for one by writing "x y dx dy" to the request file; the
  # watcher runs it with xdotool on the program's display and deletes it.
  export ORV_DRAG_UNIX=$ORV_WORK/drag ORV_DRAG="Z:${ORV_WORK//\//\\}\\drag"
  xvfb-run -a -s "-screen 0 1280x1024x24" bash -c '
    while sleep 0.1; do
      [ -s "$ORV_DRAG_UNIX" ] || continue
      read -r x y dx dy < "$ORV_DRAG_UNIX"
      xdotool mousemove --sync "$x" "$y" sleep 0.2 mousedown 1 sleep 0.2 \
        mousemove --sync $((x + dx / 2)) $((y + dy / 2)) sleep 0.2 \
        mousemove --sync $((x + dx)) $((y + dy)) sleep 0.2 mouseup 1
      rm -f "$ORV_DRAG_UNIX"
    done &
    watcher=$!
    # Should a capture hand over no picture, or the program run on past
    # 200 s, its threads are written down where they stand
    # (tests/ui/hang_watch.sh): a run that gets stuck shows where.
    bash "$ORV_HANG_WATCH" "$ORV_WORK/threads.txt" "$(basename "$ORV_EXE")" 200 \
      "$WINEPREFIX/drive_c/users/*/Temp/Orvicast.log" "no picture within" &
    hang=$!
    # A scenario takes about 70 s. Bounded, so that a run that never ends
    # fails in time for its second attempt (tests/ui/once_more.sh) within
    # the test'"'"'s time-out: a capture thread once stayed inside its BitBlt
    # while the window and the test thread waited in the display driver,
    # and nothing ended it (a screen-saver query beside a screen read
    # deadlocked the display connection: client/screen_lock.h).
    timeout -k 10 240 wine "$ORV_EXE" "$ORV_LANG" "$ORV_SCENARIO"
    rc=$?
    [ $rc -eq 124 ] && echo "FAIL the program did not end within 240 s"
    # The work folder goes with the run: what the program logged, and where
    # its threads stood, are shown here.
    if [ $rc -ne 0 ]; then
      echo "the program log, its last lines:"
      tail -n 60 "$WINEPREFIX"/drive_c/users/*/Temp/Orvicast.log 2>/dev/null
      # A backtrace begun is waited for (each of its tools is bounded).
      for _ in $(seq 300); do [ -e "$ORV_WORK/threads.txt.part" ] || break; sleep 0.5; done
      if [ -s "$ORV_WORK/threads.txt" ]; then
        echo "the program'"'"'s threads when it got stuck:"
        cat "$ORV_WORK/threads.txt"
      fi
    fi
    kill $watcher $hang 2>/dev/null
    exit $rc'
  rc=$?
  for pid in $holders; do kill "$pid" 2>/dev/null; done
  echo stats >> "$cmd"; sleep 1
  final=$(grep "^ok connected=" "$log" | tail -1)
  echo "projector: $final"
  wineserver -k 2>/dev/null
  if [ $rc -ne 0 ]; then echo "FAIL the program ended with code $rc"; exit 1; fi
  want=$(tr -d '\r\n ' < "$expect")
  case " $final " in
    *" bye=$want "*) echo "the end sent bye"; exit 0 ;;
    *) echo "FAIL the projector did not see bye at the end (expected bye=$want)"; exit 1 ;;
  esac
fi

src=$(realpath "$1"); base=$(realpath -m "$2"); exe=$(realpath "$3"); lang=$4; shots=$(realpath -m "$5")
projector=$(realpath "$6"); scenario=${7:-tour}
[ "$(id -u)" -eq 0 ] || { echo "main_window_netns.sh: needs root for network namespaces" >&2; exit 1; }
[ -x "$projector" ] || { echo "main_window_netns.sh: no test projector at $projector" >&2; exit 1; }
work=$(mktemp -d "$(dirname "$base")/ui-netns.XXXXXX")
cleanup() {
  WINEPREFIX=$work/prefix wineserver -k 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
"$src/scripts/wine-prefix-copy.sh" "$base" "$work/prefix"
mkdir -p "$shots"
# Each scenario clears its own screenshots only: the hotspot and
# no-discovery scenarios' are named LANGUAGE-SCENARIO-*, the tour's are the
# rest of the language's.
case $scenario in
  hotspot | nodiscovery) rm -f "$shots/$lang-$scenario"-*.bmp "$shots/$lang-$scenario"-*.png ;;
  *) find "$shots" -maxdepth 1 -name "$lang-*" ! -name "$lang-hotspot-*" ! -name "$lang-nodiscovery-*" \
       \( -name '*.bmp' -o -name '*.png' \) -delete ;;
esac

case $lang in
  zh) export LANG=zh_CN.UTF-8 ;;
  *) export LANG=en_GB.UTF-8 ;;
esac
export ORV_WORK=$work ORV_EXE=$exe ORV_LANG=$lang ORV_SHOTS_UNIX=$shots ORV_PROJECTOR_BIN=$projector
export ORV_SCENARIO=$scenario ORV_HANG_WATCH=$src/tests/ui/hang_watch.sh
set +e
"$src/scripts/netns-run.sh" --peer --subnet 10.213.11 -- bash "$src/tests/ui/main_window_netns.sh" --inside
rc=$?
set -e
for f in "$shots/$lang"-*.bmp; do
  [ -f "$f" ] && convert "$f" "${f%.bmp}.png" && rm -f "$f"
done
exit $rc
