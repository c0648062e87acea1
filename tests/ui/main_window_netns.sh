#!/usr/bin/env bash
# The real main window under Wine against the test projector, inside a
# network namespace (scripts/netns-run.sh --peer): the window's discovery
# broadcasts reach only the peer namespace, where the projector answers and
# takes the session.
#
#   main_window_netns.sh SOURCE_DIR BASE_PREFIX EXE LANGUAGE SHOTS_DIR PROJECTOR
#
# The projector reads its commands from a file that the Windows program
# appends to (tail -f) and writes its answers to a log the program reads.
# The program runs on its own Xvfb display in a private copy of the build's
# prefix, whose wineserver starts inside the namespace (as in
# tests/net/discovery_netns.sh). Pass: the program ends with code 0 (it
# chooses Exit with a session running) and the projector then counts two
# bye packets (Disconnect, then Exit).
set -euo pipefail

# Inside the namespace (the script runs itself there).
if [ "${1:-}" = "--inside" ]; then
  set -u
  cmd=$ORV_WORK/projector.cmd log=$ORV_WORK/projector.log
  : > "$log"
  # The projector starts silent, so the window's start view can be seen; the
  # program lets it answer.
  echo "silent on" > "$cmd"
  export ORV_CMD_UNIX=$cmd ORV_LOG_UNIX=$log
  ip netns exec "$ORV_PEER_NS" bash -c 'tail -f "$ORV_CMD_UNIX" | "$ORV_PROJECTOR_BIN" --bind 0.0.0.0 \
      --name "Test Projector" --width 1366 --height 768 --sessions 0 >"$ORV_LOG_UNIX" 2>&1' &
  export ORV_PROJECTOR_CMD="Z:${cmd//\//\\}" ORV_PROJECTOR_LOG="Z:${log//\//\\}"
  export ORV_SHOTS="Z:${ORV_SHOTS_UNIX//\//\\}" ORV_PEER_IP
  export WINEPREFIX=$ORV_WORK/prefix WINEDEBUG=${WINEDEBUG:--all}
  . "$(dirname "$0")/../../scripts/wine-env.sh" "$WINEPREFIX"
  export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-"mscoree,mshtml=;winemenubuilder.exe=d"}
  set +e
  xvfb-run -a -s "-screen 0 1280x1024x24" wine "$ORV_EXE" "$ORV_LANG"
  rc=$?
  echo stats >> "$cmd"; sleep 1
  final=$(grep "^ok connected=" "$log" | tail -1)
  echo "projector: $final"
  wineserver -k 2>/dev/null
  if [ $rc -ne 0 ]; then echo "FAIL the program ended with code $rc"; exit 1; fi
  case " $final " in
    *" bye=2 "*) echo "Exit sent bye"; exit 0 ;;
    *) echo "FAIL the projector did not see bye at Exit"; exit 1 ;;
  esac
fi

src=$(realpath "$1"); base=$(realpath -m "$2"); exe=$(realpath "$3"); lang=$4; shots=$(realpath -m "$5")
projector=$(realpath "$6")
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
rm -f "$shots/$lang"-*.bmp "$shots/$lang"-*.png

case $lang in
  zh) export LANG=zh_CN.UTF-8 ;;
  *) export LANG=en_GB.UTF-8 ;;
esac
export ORV_WORK=$work ORV_EXE=$exe ORV_LANG=$lang ORV_SHOTS_UNIX=$shots ORV_PROJECTOR_BIN=$projector
set +e
"$src/scripts/netns-run.sh" --peer --subnet 10.213.11 -- bash "$src/tests/ui/main_window_netns.sh" --inside
rc=$?
set -e
for f in "$shots/$lang"-*.bmp; do
  [ -f "$f" ] && convert "$f" "${f%.bmp}.png" && rm -f "$f"
done
exit $rc
