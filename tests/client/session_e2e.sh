#!/usr/bin/env bash
# Runs the session's end-to-end tests under Wine against the test projector
# on loopback, on a private X display, in a Wine prefix of their own:
#   1. on the plain display, with the outside screenshot (import -window root)
#      compared with the projector's picture by PSNR;
#   2. inside a Wine virtual desktop, for the display-mode switch.
#   session_e2e.sh PROJECTOR E2E_EXE FAKE_PING WINEPREFIX OUT_DIR WINE_RUN [PSNR_FLOOR]
set -u
projector=$1; exe=$2; fake_ping=$3; prefix=$4; out=$5; wine_run=$6; floor=${7:-30}
rm -rf "$out"; mkdir -p "$out"
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
port=$(free_port); control=$(free_port)
"$projector" --bind 127.0.0.1 --port "$port" --no-discovery --control "$control" --out-dir "$out" \
  </dev/null >"$out/projector.log" 2>&1 &
projector_pid=$!
trap 'kill $projector_pid 2>/dev/null; wait $projector_pid 2>/dev/null' EXIT

export ORV_E2E_PORT=$port ORV_E2E_CONTROL=$control ORV_E2E_OUT="Z:$out" ORV_FAKE_PING="Z:$fake_ping"
export WINEPREFIX=$prefix
rc=0
xvfb-run -a -s "-screen 0 1280x800x24" bash -c '
  out=$1; wine_run=$2; prefix=$3; exe=$4
  # The screenshot is taken when the test holds the screen still and asks.
  ( while [ ! -f "$out/stop-watch" ]; do
      if [ -f "$out/ready" ]; then rm -f "$out/ready"; import -window root "$out/screen.png"; touch "$out/done"; fi
      sleep 0.1
    done ) &
  watcher=$!
  # The Wine programs write into files, not into the pipe of whoever runs
  # this script: a Wine helper that outlives the run (seen: a console host)
  # would otherwise hold the pipe open and keep ctest waiting for ever.
  ORV_E2E_SCREEN=1 "$wine_run" "$prefix" "$exe" --gtest_filter=-*DisplayMode* >"$out/wine-screen.log" 2>&1; rc=$?
  ORV_E2E_VDESKTOP=1 "$wine_run" "$prefix" explorer /desktop=orve2e,1280x800 "$exe" --gtest_filter=*DisplayMode* \
    --gtest_output=xml:"Z:$out/vdesktop.xml" >"$out/wine-vdesktop.log" 2>&1; rc2=$?
  grep -q "failures=\"0\"" "$out/vdesktop.xml" 2>/dev/null || rc2=1
  touch "$out/stop-watch"; wait $watcher
  # Let the prefix wind down by itself first: a server killed under a process
  # that is still starting or ending can leave it waiting for ever.
  WINEPREFIX=$prefix timeout 60 wineserver -w 2>/dev/null || WINEPREFIX=$prefix wineserver -k 2>/dev/null
  [ $rc -eq 0 ] && [ $rc2 -eq 0 ]' _ "$out" "$wine_run" "$prefix" "$exe" || rc=1

cat "$out/wine-screen.log" "$out/wine-vdesktop.log" 2>/dev/null

# A Wine process of this private prefix still running now is a leftover:
# name it and end it, so no run leaves a process behind.
real_prefix=$(realpath -m "$prefix")
for p in /proc/[0-9]*; do
  pid=${p#/proc/}
  [ "$pid" = $$ ] && continue
  case $(readlink "$p/exe" 2>/dev/null) in */wine*) ;; *) continue ;; esac
  if tr '\0' '\n' 2>/dev/null <"$p/environ" | grep -qxF "WINEPREFIX=$real_prefix"; then
    echo "left behind by Wine, ended: $pid $(tr '\0' ' ' 2>/dev/null <"$p/cmdline")"
    kill -9 "$pid" 2>/dev/null
  fi
done

if [ -f "$out/screen.png" ] && [ -f "$out/projector.ppm" ]; then
  psnr=$(compare -metric PSNR "$out/screen.png" "$out/projector.ppm" null: 2>&1 | awk '{print $1}')
  echo "projector picture against the screen: PSNR $psnr dB (floor $floor)"
  if [ "$psnr" != "inf" ] && ! awk -v p="$psnr" -v f="$floor" 'BEGIN { exit !(p + 0 >= f + 0) }'; then
    echo "FAIL: the projector's picture is below the PSNR floor"; rc=1
  fi
else
  echo "FAIL: no screenshot or no projector picture to compare"; rc=1
fi
kill $projector_pid 2>/dev/null; wait $projector_pid 2>/dev/null
tail -n 1 "$out/projector.log"
exit $rc
