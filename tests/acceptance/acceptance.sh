#!/usr/bin/env bash
# Runs one acceptance scenario: a Windows program under Wine used only through
# the screen, with real X clicks, inside a network namespace made here, where
# the test projector (tools/projector) runs as a LAN projector on a veth pair.
#
#   acceptance.sh SCENARIO LANG OUT_DIR
#
# SCENARIO is tray (the tray-docking proof with tray-probe.exe) or program
# (orvicast.exe, steps 1 to 8); LANG the user's language (en_GB.UTF-8,
# zh_CN.UTF-8). OUT_DIR (emptied) receives the screenshots (shots/), the
# logs and the projector's pictures. Environment: ACC_SRC (source tree),
# ACC_BASE_PREFIX (the build's Wine prefix, copied by hard links),
# ACC_PROJECTOR (native orv-projector), ACC_QUERY (win-query.exe),
# ACC_PROBE (tray-probe.exe), ACC_PROGRAM (orvicast.exe), ACC_SHARED (corpus).
#
# Inside the namespace: a private Xvfb display (its number chosen by the
# server), `trayer` as the system tray (Wine docks tray icons into it), a
# fresh wineserver for the prefix copy (Wine makes its sockets there, so it
# must run inside the namespace), and the projector in the peer namespace,
# reached through its control port on the peer's loopback.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)

if [ "${1:-}" != --inside ]; then
  scenario=$1 lang=$2 out=$3
  [ "$(id -u)" -eq 0 ] || { echo "acceptance.sh: needs root for network namespaces" >&2; exit 1; }
  for tool in xdotool trayer import compare xwininfo Xvfb; do
    command -v "$tool" >/dev/null || { echo "acceptance.sh: $tool is missing (scripts/setup.sh)" >&2; exit 1; }
  done
  # Wine takes the user's language from the locale; build it when missing.
  base_lang=${lang%%.*}
  if ! locale -a 2>/dev/null | grep -qix "${base_lang}.utf-\?8"; then
    localedef -i "$base_lang" -f UTF-8 "$lang" || { echo "acceptance.sh: cannot build locale $lang" >&2; exit 1; }
  fi
  rm -rf "$out"
  mkdir -p "$out/shots"
  "$ACC_SRC/scripts/wine-prefix-copy.sh" "$ACC_BASE_PREFIX" "$out/prefix" || exit 1
  "$ACC_SRC/scripts/netns-run.sh" --peer --subnet 10.213.21 -- bash "$0" --inside "$scenario" "$lang" "$out"
  rc=$?
  # A Wine process of this prefix still running now is a leftover.
  real_prefix=$(realpath -m "$out/prefix")
  for p in /proc/[0-9]*; do
    case $(readlink "$p/exe" 2>/dev/null) in */wine*) ;; *) continue ;; esac
    if tr '\0' '\n' 2>/dev/null <"$p/environ" | grep -qxF "WINEPREFIX=$real_prefix"; then
      echo "left behind by Wine, ended: ${p#/proc/} $(tr '\0' ' ' 2>/dev/null <"$p/cmdline")"
      kill -9 "${p#/proc/}" 2>/dev/null
    fi
  done
  # The program's own logs, for whoever reads a failure.
  find "$out/prefix/drive_c" -maxdepth 7 -iname 'orvicast*.log' -exec cp {} "$out/" \; 2>/dev/null
  rm -rf "$out/prefix"
  [ $rc -eq 0 ] && echo "PASS ($scenario, $lang)" || echo "FAIL ($scenario, $lang): screenshots in $out/shots"
  exit $rc
fi

# ---- inside the namespace
shift
if [ -n "${ACC_TRACE:-}" ]; then
  PS4='+ ${EPOCHREALTIME} '
  set -x
fi
scenario=$1 lang=$2
export ACC_OUT=$3 ACC_HERE=$here ACC_LANG=$lang ACC_PEER_NS=$ORV_PEER_NS ACC_PEER_IP=$ORV_PEER_IP
export ACC_LOCAL_IP=$ORV_LOCAL_IP
pids=()
cleanup() {
  WINEPREFIX=$ACC_OUT/prefix timeout 20 wineserver -k 2>/dev/null
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
  wait 2>/dev/null
}
trap cleanup EXIT

# The private display; the server picks a free number and tells it.
exec 5>"$ACC_OUT/display"
Xvfb -displayfd 5 -screen 0 1280x800x24 -nolisten tcp >"$ACC_OUT/xvfb.log" 2>&1 &
pids+=($!)
exec 5>&-
for _ in $(seq 100); do [ -s "$ACC_OUT/display" ] && break; sleep 0.1; done
[ -s "$ACC_OUT/display" ] || { echo "FAIL: Xvfb did not start"; exit 1; }
export DISPLAY=:$(head -n 1 "$ACC_OUT/display")
echo "display $DISPLAY, user language $lang, projector host $ACC_PEER_IP"

for _ in $(seq 100); do xwininfo -root >/dev/null 2>&1 && break; sleep 0.1; done
xwininfo -root >/dev/null 2>&1 || { echo "FAIL: the X display $DISPLAY does not answer"; exit 1; }

# The system tray, up before Wine starts: Wine docks its icons only into a
# tray that is there. Seen: trayer failing to open a display that had just
# come up; it gets a second start. The panel has a fixed width: a panel that
# grows and moves as icons dock can leave Wine with its old place, and Wine
# then maps clicks on the icon to a point beside it, where they are lost.
tray_up() { xwininfo -root -tree 2>/dev/null | grep -q '"panel": ("panel" "trayer")'; }
for attempt in 1 2; do
  trayer --edge bottom --align right --widthtype pixel --width 48 --height 32 --transparent false \
    >>"$ACC_OUT/trayer.log" 2>&1 &
  trayer_pid=$!
  pids+=($trayer_pid)
  for _ in $(seq 100); do
    tray_up && break
    kill -0 $trayer_pid 2>/dev/null || break
    sleep 0.1
  done
  tray_up && break
  echo "trayer did not come up (attempt $attempt): $(tail -n 1 "$ACC_OUT/trayer.log")"
done
tray_up || { echo "FAIL: no system tray (trayer)"; exit 1; }

export WINEPREFIX=$ACC_OUT/prefix WINEDEBUG=${WINEDEBUG:--all}
. "$ACC_SRC/scripts/wine-env.sh" "$WINEPREFIX"
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-"mscoree,mshtml=;winemenubuilder.exe=d"}
export LANG=$lang LC_ALL=$lang
# One server for the whole run, up before any client: Wine clients that start
# together while no server runs can race to make it and lose their socket.
# The server's output goes to a file, never to the test's output pipe, which
# a server outliving this script would hold open. Seen once in CI: the run
# hung at this start until the test's time ran out; the start is bounded and
# gets a second try with a fresh server.
wine_up() {
  timeout 60 wineserver -p </dev/null >>"$ACC_OUT/wineserver.log" 2>&1 &&
    timeout 180 wine "$ACC_QUERY" mode </dev/null >>"$ACC_OUT/wine-start.log" 2>&1
}
if ! wine_up; then
  echo "Wine did not start (attempt 1): $(tail -n 1 "$ACC_OUT/wine-start.log" 2>/dev/null)"
  timeout 20 wineserver -k 2>/dev/null
  sleep 1
  wine_up || { echo "FAIL: Wine does not start"; exit 1; }
fi

# A desktop picture, so that what the projector shows can be told from
# black. Set once Wine runs: its start paints the root window black.
wallpaper=$(ls "${ACC_SHARED:-/nonexistent}"/corpus/desktop-*.png 2>/dev/null | head -n 1)
if [ -n "$wallpaper" ]; then
  convert "$wallpaper" -resize '1280x800!' "$ACC_OUT/wallpaper.png"
else
  convert -size 1280x800 plasma:fractal -seed 21 "$ACC_OUT/wallpaper.png"
fi
display -window root "$ACC_OUT/wallpaper.png" 2>/dev/null
ACC_CONTROL=$(ip netns exec "$ACC_PEER_NS" python3 -c \
  'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
export ACC_CONTROL

# projector_start NAME WIDTH HEIGHT: the test projector in the peer namespace.
projector_start() {
  ip netns exec "$ACC_PEER_NS" "$ACC_PROJECTOR" --bind 0.0.0.0 --name "$1" --width "$2" --height "$3" \
    --control "$ACC_CONTROL" --out-dir "$ACC_OUT" </dev/null >>"$ACC_OUT/projector.log" 2>&1 &
  PROJECTOR_PID=$!
  pids+=($PROJECTOR_PID)
  wait_until 10 "the projector's control port answers" proj_stats
}
projector_stop() {
  proj quit >/dev/null 2>&1
  wait "$PROJECTOR_PID" 2>/dev/null
}

# shellcheck source=lib.sh
. "$here/lib.sh"
# shellcheck source=/dev/null
. "$here/scenario_$scenario.sh"
scenario_main
