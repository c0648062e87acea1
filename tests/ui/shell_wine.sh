#!/usr/bin/env bash
# orvicast.exe under Wine, started the way a user starts it and read back
# with the probe (tests/ui/box_probe_win.cpp):
#   1. the command-line table: every box's caption, text and icon;
#   2. the log: "-version" and "-stop" leave a running instance's log alone,
#      a first windowed start empties it;
#   3. both languages (Wine takes the user's language from LANG): "-ip"
#      boxes stay in English, the window and its About box follow the
#      language, the Chinese text has a glyph for every character, and a
#      screenshot of each is kept in OUT_DIR;
#   4. the single instance: a second start brings the first window back
#      (from the tray when hidden) and ends.
#   shell_wine.sh SOURCE_DIR BASE_PREFIX ORVICAST_EXE PROBE_EXE OUT_DIR
# Runs as root, in a network namespace with loopback only (scripts/netns-run.sh):
# a windowed start runs discovery, which sends its requests to the broadcast
# address of every adapter and takes any projector's reply as a row.
set -u
src=$1; base=$2; exe=$3; probe=$4; out=$5
# A display of its own, started inside the namespace: the suite's display is
# shared by tests running at the same time, whose windows could cover a box
# whose icon is read from the screen.
if [ -z "${ORV_SHELL_WINE_INSIDE:-}" ]; then
  [ "$(id -u)" -eq 0 ] || { echo "shell_wine.sh: needs root for network namespaces" >&2; exit 1; }
  ORV_SHELL_WINE_INSIDE=1 exec "$src/scripts/netns-run.sh" -- \
    xvfb-run -a -s "-screen 0 1280x800x24" bash "$0" "$@"
fi
rm -rf "$out"; mkdir -p "$out"

# A private copy of the build's prefix (hard links, registry files copied):
# its own wineserver, so no other test's instance or mailslot is seen here.
"$src/scripts/wine-prefix-copy.sh" "$base" "$out/prefix" || exit 1
export WINEPREFIX=$out/prefix WINEDEBUG=-all
. "$src/scripts/wine-env.sh" "$WINEPREFIX"
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
trap 'wineserver -k 2>/dev/null' EXIT
# Its server stays up until that trap: dozens of short runs follow one
# another here, and one that starts as the server shuts down would be lost.
"$src/scripts/wine-hold.sh" "$WINEPREFIX"

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
pass() { echo "ok: $*"; }

# The premise: nothing the windowed starts send can leave this host.
adapters=$(ip -o -4 addr show | awk '$2 != "lo" {print $2, $4}')
[ -z "$adapters" ] && pass "no adapter but loopback" || fail "adapters besides loopback: $adapters"

exe_w=$(winepath -w "$exe")
P() { wine "$probe" "$@" 2>/dev/null | tr -d '\r'; }

# The log lives in Wine's own temporary folder.
tmp_w=$(wine cmd /c echo %TMP% 2>/dev/null | tr -d '\r')
log=$(winepath -u "$tmp_w\\Orvicast.log")
echo "log: $log"

# ---- 1. the command-line table ----
tab=$'\t'
box_case() {  # expected-text icon args...
  local text=$1 icon=$2; shift 2
  local got
  got=$(P run --timeout 60 -- "$exe_w" "$@")
  local want="box${tab}orvicast${tab}${text}${tab}${icon}"$'\n'"exit${tab}0"
  if [ "$got" = "$want" ]; then pass "$* -> $text ($icon)"; else fail "$*: expected [$want], got [$got]"; fi
}
stop_text='Error: Connection fail, this option only work with "-ip <addr>" option.'
run_table() {
  box_case "Version 1.0.10" exclamation -version
  box_case "Error: Invalid option: -foo" stop -foo
  box_case "Error: Invalid option: -IP" stop -IP 127.0.0.1
  box_case "Error: Invalid option: /ip" stop /ip 127.0.0.1
  box_case "Error: Invalid option: -Version" stop -Version
  box_case "Error: No IP address specified" stop -ip
  for bad in 256.1.1.1 1.2.3 a.b.c.d -1.0.0.1 10.0.0.5x 1.2.3.4.5 " 1.2.3.4" 01.2.3.4000 ""; do
    box_case "Error: Invalid IP address" stop -ip "$bad"
  done
  box_case "$stop_text" stop -stop
}
run_table

# ---- 2. the log ----
printf 'marker of a running instance\n' >"$log"
P run --timeout 60 -- "$exe_w" -version >/dev/null
P run --timeout 60 -- "$exe_w" -stop >/dev/null
P run --timeout 60 -- "$exe_w" -ip 1.2.3 >/dev/null
if grep -q "marker of a running instance" "$log"; then pass "command-line starts leave the log alone"; else
  fail "a command-line start emptied the log"; fi

# ---- 3. both languages, and 4. the single instance ----
wait_window() {  # visible-flag
  for _ in $(seq 150); do
    [ "$(P window)" = "window${tab}$1${tab}0" ] && return 0
    sleep 0.2
  done
  return 1
}
for lang in en_GB zh_CN; do
  export LANG=$lang.UTF-8 LC_ALL=$lang.UTF-8
  if [ $lang = en_GB ]; then
    about_caption="About Pivra Orvicast"; about_label="Orvicast ( build: 2.2.1.gd7c41e09 )"
    search_text="Scanning devices, please wait…"
  else
    about_caption="关于PivraOrvicast"; about_label="PivraPCOrvicast ( build: 2.2.1.gd7c41e09 )"
    search_text="请稍等，正在搜索设备..."
  fi
  want_lang=$([ $lang = en_GB ] && echo 0809 || echo 0804)
  [ "$(P lang)" = "lang${tab}${want_lang}" ] && pass "$lang: Wine reports language $want_lang" ||
    fail "$lang: Wine reports $(P lang), not $want_lang"
  box_case "Error: Invalid IP address" stop -ip 256.1.1.1
  box_case "Error: No IP address specified" stop -ip

  printf 'marker of an earlier run\n' >"$log"
  wine "$exe" >"$out/window-$lang.log" 2>&1 &
  first=$!
  if ! wait_window 1; then fail "$lang: the main window did not come up"; kill $first; continue; fi
  pass "$lang: the main window is up from template 102"
  grep -q "marker of an earlier run" "$log" && fail "$lang: the first windowed start kept the old log"
  grep -q "Orvicast version: 2.2.1.gd7c41e09" "$log" || fail "$lang: no start line in the log"
  got=$(P glyphs 1026)
  IFS=$'\t' read -r _ face missing text <<<"$got"
  [ "$text" = "$search_text" ] && pass "$lang: searching text '$text'" || fail "$lang: searching text [$got]"
  [ "$missing" = 0 ] && pass "$lang: every character has a glyph in '$face'" || fail "$lang: glyphs [$got]"
  sleep 0.5
  import -window root "$out/window-$lang.png"
  got=$(P about)
  want="about${tab}${about_caption}${tab}${about_label}"
  [ "$got" = "$want" ] && pass "$lang: About box '$about_caption'" || fail "$lang: about: expected [$want], got [$got]"

  if [ $lang = en_GB ]; then
    # A second start finds the visible window by its property and ends.
    got=$(P run --timeout 60 -- "$exe_w")
    [ "$got" = "nobox${tab}"$'\n'"exit${tab}0" ] || [ "$got" = "nobox"$'\n'"exit${tab}0" ] \
      && pass "second start ends without a box" || fail "second start: [$got]"
    wait_window 1 && pass "the first window stays" || fail "the first window went away"
    grep -qE "already LumarcClient is exist"$'\r'"?$" "$log" && pass "second start logged" || {
      fail "no second-start line"; cat "$log"; }
    # Hidden in the tray: the second start removes the tray icon and shows the window.
    P hide
    wait_window 0 || fail "the window did not hide"
    [ "$(P tray)" = "tray${tab}1" ] && pass "tray icon present while hidden" || fail "no tray icon: $(P tray)"
    P run --timeout 60 -- "$exe_w" >/dev/null
    wait_window 1 && pass "the second start showed the hidden window" || fail "the hidden window stayed hidden"
    [ "$(P tray)" = "tray${tab}0" ] && pass "the second start removed the tray icon" || fail "tray: $(P tray)"
  fi
  P close
  for _ in $(seq 100); do kill -0 $first 2>/dev/null || break; sleep 0.2; done
  if kill -0 $first 2>/dev/null; then fail "$lang: the window did not end the process"; kill $first; fi
  wait $first; rc=$?
  [ $rc -eq 0 ] && pass "$lang: closed, exit code 0" || fail "$lang: exit code $rc"
done
unset LANG LC_ALL

echo "screenshots: $out/window-en_GB.png $out/window-zh_CN.png"
echo "shell_wine: $failures failed"
[ $failures -eq 0 ]
