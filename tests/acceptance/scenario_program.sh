# The whole program as a person uses it (orvicast.exe), in the user language
# of ACC_LANG: find the projector, connect, watch the projector's picture
# follow the screen, switch the display mode from the tray menu, open the
# window from the tray, live through a dropped connection and a takeover,
# connect and disconnect again, exit from the tray menu. Sourced by
# acceptance.sh, on the plain display with trayer as the system tray.
#
# The test reads the window only as a person would see it (window texts,
# visibility, screenshots) and the projector only by what it received.

ACC_NAME="Meeting Room 21"
ACC_FLOOR_444=${ACC_FLOOR_444:-30}    # the codec's floor at quality 2, 4:4:4 (normal mode)
ACC_FLOOR_420=${ACC_FLOOR_420:-26}    # 4:2:0 (fluent mode)
ACC_FOLLOW=${ACC_FOLLOW:-1}           # seconds from a change on the screen to the projector's picture of it
ACC_CHANGES=${ACC_CHANGES:-10}        # changes of the marker's square timed against that bound
ACC_GREEN="26 178 58"                 # a connected row's button

# The program's texts in the two user languages.
declare -A T
case $ACC_LANG in
  zh_CN*)
    T[langid]=0x0804
    T[searching]="请稍等，正在搜索设备..."
    T[list]="设备列表"
    T[connect]="同屏"
    T[cancel]="取消"
    T[disconnect]="停止同屏"
    T[prompt]="提示"
    T[grabbed]="远程服务被抢占"
    ;;
  *)
    T[langid]=0x0809
    T[searching]="Scanning devices, please wait…"
    T[list]="Device list"
    T[connect]="Connect"
    T[cancel]="Cancel"
    T[disconnect]="Disconnect"
    T[prompt]="Prompt"
    T[grabbed]="Remote connection is grabbed"
    ;;
esac

# ---- conditions, each read afresh

program_gone() { ! kill -0 "$PROGRAM_PID" 2>/dev/null; }
searching_view() { control_text_is 1026 "${T[searching]}" && control_visible 1025 && control_hidden 1008; }
projector_row() {
  read_rows || { SAW="no device list"; return 1; }
  [ "${ROW_COUNT:-0}" -ge 1 ] || { SAW="no row"; return 1; }
  local name
  name=$(cell "$(head -n 1 <<<"$ROWS")" 1)
  [ "$name" = "$ACC_NAME" ] || { SAW="a row named \"$name\""; return 1; }
}
connecting_view() {
  control_visible 1027 && control_hidden 1024 && row_button_reads "${T[cancel]}"
}
# A still screen is sent as no-change packets: one frame shows the stream.
streaming() {
  proj_stats || { SAW="no answer from the projector"; return 1; }
  SAW="connected=$(pstat connected) conn_frames=$(pstat conn_frames)"
  [ "$(pstat connected)" = 1 ] && [ "$(pstat conn_frames)" -ge 1 ]
}
not_streaming() { proj_stats && SAW="connected=$(pstat connected)" && [ "$(pstat connected)" = 0 ]; }
reconnected() {  # CONNECTIONS_BEFORE
  proj_stats || return 1
  SAW="connections=$(pstat connections) connected=$(pstat connected) conn_frames=$(pstat conn_frames)"
  [ "$(pstat connections)" -gt "$1" ] && [ "$(pstat connected)" = 1 ] && [ "$(pstat conn_frames)" -ge 1 ]
}
bye_count_is() { proj_stats && SAW="bye=$(pstat bye)" && [ "$(pstat bye)" = "$1" ]; }
# format_is N: the projector's last frame has format N. The pointer moves a
# little each time, as a hand on the mouse does, so that frames keep coming.
format_is() {
  xdotool mousemove_relative -- 3 2
  proj_stats && SAW="frame_format=$(pstat frame_format)" && [ "$(pstat frame_format)" = "$1" ]
}

# picture_matches FLOOR: the projector's picture against the screen of now.
picture_matches() {
  park_pointer
  import -window root "$ACC_OUT/screen-now.png"
  proj "snap projector-now.ppm" | grep -q '^ok' || return 1
  PSNR=$(psnr "$ACC_OUT/screen-now.png" "$ACC_OUT/projector-now.ppm")
  SAW="PSNR $PSNR dB"
  psnr_at_least "$PSNR" "$1"
}
keep_picture() {  # NAME: keeps the last compared pair
  cp "$ACC_OUT/screen-now.png" "$ACC_OUT/$1-screen.png"
  convert "$ACC_OUT/projector-now.ppm" "$ACC_OUT/$1-projector.png"
}

# screen_settled: two screenshots in a row are the same; SETTLED_AT is when
# the first was taken.
screen_settled() {
  local t
  import -window root "$ACC_OUT/settle-a.png"
  t=$(now_us)
  import -window root "$ACC_OUT/settle-b.png"
  [ "$(compare -metric AE "$ACC_OUT/settle-a.png" "$ACC_OUT/settle-b.png" null: 2>&1)" = 0 ] || return 1
  SETTLED_AT=$t
}
window_named() { xdotool search --name "$1" >/dev/null 2>&1; }
no_window_named() { ! window_named "$1"; }
screen_differs_from() {  # FILE
  import -window root "$ACC_OUT/differs.png"
  [ "$(compare -metric AE "$1" "$ACC_OUT/differs.png" null: 2>&1)" != 0 ]
}

# follows WHAT: after a change of the screen made at CHANGE_AT (mono_us),
# the projector's picture matches the settled screen. The time printed runs
# from CHANGE_AT to the projector's decoding of its latest frame (the one
# that completed the picture: a still screen sends no frames), so neither the
# screenshots nor the comparison count in; the X program's start and drawing
# do, which makes it an upper bound. The bound ACC_FOLLOW is held by the
# marker's changes (picture_follows_changes), whose drawing time is known.
follows() {
  wait_until 5 "the screen settles after $1" screen_settled
  cp "$ACC_OUT/settle-a.png" "$ACC_OUT/target.png"
  local end=$((SETTLED_AT + 5000000)) began
  while :; do
    began=$(now_us)  # as in wait_until: a look begun in time counts
    proj "snap projector-now.ppm" | grep -q '^ok' || fail "the projector has no picture"
    local decoded
    decoded=$(last_decoded_us)
    PSNR=$(psnr "$ACC_OUT/target.png" "$ACC_OUT/projector-now.ppm")
    if psnr_at_least "$PSNR" "$ACC_FLOOR_444"; then
      [ -n "$decoded" ] || fail "the projector's frame log names no frame"
      say "the projector shows $1 (PSNR $PSNR dB), decoded $(((decoded - CHANGE_AT) / 1000)) ms after the change was made"
      return 0
    fi
    [ "$began" -lt "$end" ] || fail "the projector's picture does not show $1 5 s after the screen settled (PSNR $PSNR dB)"
  done
}

# picture_follows_changes: the marker's square changes colour ACC_CHANGES
# times at known times (the X server's answer to each change); the
# projector's frame log gives the decoding of the first frame that shows
# each new colour. Every change must reach the projector's picture within
# ACC_FOLLOW seconds; the median and the longest are printed. The changes
# come ACC_FOLLOW seconds apart (and a random 0-100 ms, so they fall at every
# phase of the program's passes): a change overwritten before the projector
# showed it would count as missed, so it must have had the whole bound.
latency_within() {
  python3 "$ACC_HERE/../../bench/latency.py" --changes "$ACC_OUT/changes.log" --frames "$ACC_FRAME_LOG" \
    --bound "$ACC_FOLLOW" >"$ACC_OUT/latency.txt" 2>&1
  local rc=$?
  SAW=$(tr '\n' ' ' <"$ACC_OUT/latency.txt")
  return $rc
}
picture_follows_changes() {
  python3 "$ACC_HERE/../../tools/marker/marker.py" --display "$DISPLAY" --geometry "$ACC_MARKER_GEOMETRY" \
    --changes "$ACC_CHANGES" --every "$(awk -v s="$ACC_FOLLOW" 'BEGIN { printf "%d", s * 1000 }')" --jitter 100 \
    --settle 0.5 --log "$ACC_OUT/changes.log" \
    >"$ACC_OUT/marker.log" 2>&1 || fail "the marker did not run: $(tail -n 1 "$ACC_OUT/marker.log")"
  # The marker ends one interval after its last change, which has had its
  # whole bound by then; the poll gives its frame's line a moment.
  wait_until 2 "each change of the square reaches the projector's picture within $ACC_FOLLOW s" \
    latency_within
  say "the projector's picture follows a change on the screen: $(sed -n 's/^change to decoded frame: //p' \
    "$ACC_OUT/latency.txt") (bound $ACC_FOLLOW s)"
}

# page0.png and page1.png: a page of text and the same page scrolled by 40
# pixels, from the screen corpus (or drawn here when it is missing).
text_pages() {
  local c=${ACC_SHARED:-/nonexistent}/corpus
  if [ -f "$c/scroll-0-1920x1080.png" ] && [ -f "$c/scroll-1-1920x1080.png" ]; then
    convert "$c/scroll-0-1920x1080.png" -crop 720x440+300+200 +repage "$ACC_OUT/page0.png"
    convert "$c/scroll-1-1920x1080.png" -crop 720x440+300+200 +repage "$ACC_OUT/page1.png"
  else
    seq -f "line %g of a page of text that scrolls" 1 40 >"$ACC_OUT/page.txt"
    convert -size 720x900 -background white -fill black -pointsize 16 caption:@"$ACC_OUT/page.txt" \
      "$ACC_OUT/page.png"
    convert "$ACC_OUT/page.png" -crop 720x440+0+0 +repage "$ACC_OUT/page0.png"
    convert "$ACC_OUT/page.png" -crop 720x440+0+40 +repage "$ACC_OUT/page1.png"
  fi
}

main_shot() {  # NAME: the main window alone
  find_main || fail "no main window to photograph"
  shot "$1" "$(field "$MAIN_LINE" rect)"
}

# The peer's end of the veth pair: held down for a moment at the first
# Connect, so the connecting view stays long enough to be seen. Both ends
# know each other's hardware address for good first, so that the held
# connect goes through at its next retry once the link is back, whatever
# address resolution would have made of the pause.
peer_link() { ip -n "$ACC_PEER_NS" -o link show type veth | awk -F': ' '{ print $2 }' | cut -d@ -f1 | head -n 1; }
local_link() { ip -o link show type veth | awk -F': ' '{ print $2 }' | cut -d@ -f1 | head -n 1; }
pin_neighbours() {
  local here_dev peer_dev here_mac peer_mac
  here_dev=$(local_link)
  peer_dev=$(peer_link)
  here_mac=$(cat "/sys/class/net/$here_dev/address")
  peer_mac=$(ip netns exec "$ACC_PEER_NS" cat "/sys/class/net/$peer_dev/address")
  ip neigh replace "$ACC_PEER_IP" lladdr "$peer_mac" dev "$here_dev" nud permanent
  ip -n "$ACC_PEER_NS" neigh replace "$ACC_LOCAL_IP" lladdr "$here_mac" dev "$peer_dev" nud permanent
}

scenario_main() {
  [ -n "${ACC_PROGRAM:-}" ] && [ -f "$ACC_PROGRAM" ] ||
    fail "orvicast.exe is not built (no program target in this build)"
  local floor_note="PSNR floors: $ACC_FLOOR_444 dB (normal), $ACC_FLOOR_420 dB (fluent)"
  say "$floor_note"

  step "1 start: the searching view"
  # The premise: Wine gives the user the language of this run.
  local langid
  langid=$(q lang | sed -n 's/^langid=//p')
  [ "$langid" = "${T[langid]}" ] || fail "Wine reports user language $langid, not ${T[langid]}: check the locale $ACC_LANG"
  LOG_LEVEL=7 wine "$ACC_PROGRAM" >"$ACC_OUT/program-wine.log" 2>&1 &
  PROGRAM_PID=$!
  wait_until 60 "the main window shows" main_visible
  wait_until 10 "the tray icon docks in the system tray" tray_icon
  wait_until 5 "the searching view shows \"${T[searching]}\" with the list hidden" searching_view
  main_shot step1-searching

  step "1 start: the projector's row"
  projector_start "$ACC_NAME" 1280 800
  local t0
  t0=$(now_us)
  wait_until 5 "the projector's row appears within one discovery period" projector_row
  say "row after $((($(now_us) - t0) / 1000)) ms: $(head -n 1 <<<"$ROWS")"
  local row
  row=$(head -n 1 <<<"$ROWS")
  [ "$(cell "$row" 2)" = "$ACC_PEER_IP" ] || fail "the row's address is $(cell "$row" 2), not $ACC_PEER_IP"
  [ "$(cell "$row" 7)" = 1 ] || fail "the row is not a LAN row (Type $(cell "$row" 7))"
  control_visible 1008 || fail "the list is not shown"
  control_hidden 1026 || fail "the searching text still shows with a row in the list"
  control_text_is 1011 "${T[list]}" || fail "the list title: $SAW, not \"${T[list]}\""
  wait_until 5 "the row's button reads \"${T[connect]}\"" row_button_reads "${T[connect]}"
  main_shot step1-row
  cp "$ACC_LAST_SHOT" "$ACC_OUT/main-window.png"

  step "2 connect: the connecting view"
  local link
  link=$(peer_link)
  pin_neighbours
  ip -n "$ACC_PEER_NS" link set "$link" down
  click_rect "$(field "$ROW_BUTTON" rect)"
  wait_until 5 "the connecting animation shows and the button reads \"${T[cancel]}\"" connecting_view
  main_shot step2-connecting
  ip -n "$ACC_PEER_NS" link set "$link" up

  step "2 connect: the session streams, the window goes to the tray"
  wait_until 20 "the projector receives frames" streaming
  wait_until 5 "the main window goes to the tray" main_hidden
  wait_until 5 "the tray icon shows" tray_icon
  proj_stats
  [ "$(pstat config)" = 1280x800 ] || fail "the configuration packet says $(pstat config), not 1280x800"
  [ "$(pstat frame_format)" = 140 ] || fail "a new session streams format $(pstat frame_format), not 140 (normal)"
  [ "$(pstat decode_errors)" = 0 ] || fail "the projector could not decode $(pstat decode_errors) frames"
  wait_until 5 "the projector's picture matches the screen (floor $ACC_FLOOR_444 dB)" picture_matches "$ACC_FLOOR_444"
  keep_picture step2
  say "projector against the screen: PSNR $PSNR dB"

  step "3 the screen changes: a window opens"
  text_pages
  CHANGE_AT=$(mono_us)
  (cd "$ACC_OUT" && exec display -geometry +260+120 -title acc-text page0.png 2>/dev/null) &
  TEXT_WINDOW_PID=$!
  pids+=($TEXT_WINDOW_PID)
  wait_until 10 "the text window opens" window_named '^acc-text$'
  follows "the new window"
  keep_picture step3-window

  step "3 the screen changes: the text scrolls"
  import -window root "$ACC_OUT/before-scroll.png"
  CHANGE_AT=$(mono_us)
  (cd "$ACC_OUT" && display -remote page1.png) >/dev/null 2>&1
  wait_until 5 "the text scrolls" screen_differs_from "$ACC_OUT/before-scroll.png"
  follows "the scrolled text"
  keep_picture step3-scroll
  # The window closes again: an X program of its own, it must not stand
  # between the pointer and the tray.
  CHANGE_AT=$(mono_us)
  kill "$TEXT_WINDOW_PID" 2>/dev/null
  wait_until 5 "the text window closes" no_window_named '^acc-text$'
  follows "the closed window"

  step "3 the screen changes: the projector's picture follows within $ACC_FOLLOW s"
  picture_follows_changes

  step "4 tray menu: fluent mode"
  open_tray_menu step4-menu
  [ "$(wc -l <<<"$MENU_ROWS")" -eq 6 ] || fail "the tray menu shows $(wc -l <<<"$MENU_ROWS") items, not 6"
  [ "$CHECKED" -eq 2 ] || fail "the check mark is at item $CHECKED, not at normal mode (2)"
  click_menu_item 3
  wait_until 5 "the menu closes" no_menu
  wait_until 5 "the projector receives format 142" format_is 142
  wait_until 5 "the fluent picture matches the screen (floor $ACC_FLOOR_420 dB)" picture_matches "$ACC_FLOOR_420"
  keep_picture step4-fluent
  say "fluent mode: format 142, PSNR $PSNR dB"

  step "4 tray menu: normal mode"
  open_tray_menu step4-menu-fluent
  [ "$CHECKED" -eq 3 ] || fail "after fluent mode the check mark is at item $CHECKED, not 3"
  click_menu_item 2
  wait_until 5 "the menu closes" no_menu
  wait_until 5 "the projector receives format 140 again" format_is 140
  wait_until 5 "the picture matches the screen (floor $ACC_FLOOR_444 dB)" picture_matches "$ACC_FLOOR_444"

  step "5 tray icon: the window shows, connected"
  click_tray 1
  wait_until 5 "the main window shows" main_visible
  wait_until 5 "the row's button reads \"${T[disconnect]}\"" row_button_reads "${T[disconnect]}"
  main_shot step5-connected
  local l t r b colour
  IFS=, read -r l t r b <<<"$(field "$ROW_BUTTON" rect)"
  shot step5-screen
  colour=$(pixel "$ACC_LAST_SHOT" $((l + ACC_DX + 3)) $(((t + b) / 2 + ACC_DY)))
  near_colour "$colour" "$ACC_GREEN" 16 || fail "the Disconnect button is $colour, not green ($ACC_GREEN)"
  control_visible 1028 || fail "the latency label is hidden while connected"
  local latency
  latency=$(field "$CONTROL" text)
  # Wine's ping prints no round-trip times, so the probe has no latency to
  # show; whatever the label says is printed as it is.
  say "latency label shown, reading \"$latency\" (under Wine the ping probe measures no time)"

  step "6 the projector drops the connection"
  proj_stats
  local conns bye
  conns=$(pstat connections)
  bye=$(pstat bye)
  proj drop >/dev/null
  wait_until 15 "the session reconnects and streams on" reconnected "$conns"
  no_box || fail "a box shows after a reconnect: $(field "$BOX" text)"
  row_button_reads "${T[disconnect]}" || fail "the row reads \"$(field "$ROW_BUTTON" text)\" after the reconnect"
  wait_until 5 "the picture matches the screen after the reconnect" picture_matches "$ACC_FLOOR_444"
  say "reconnected: connection $(pstat connections), PSNR $PSNR dB"

  step "6 the projector takes over: box 126"
  proj "cmd 4" | grep -q '^ok' || fail "the projector cannot send the takeover"
  wait_until 5 "a box shows" find_box
  local box caption text okbtn
  box=$(field "$BOX" hwnd)
  caption=$(field "$BOX" text)
  text=$(q controls "$box" | awk '/ class=Static / && / id=65535 / { sub(/.* text=/, ""); print; exit }')
  shot step6-screen
  main_shot step6-main
  shot step6-box "$(field "$BOX" rect)"
  [ "$caption" = "${T[prompt]}" ] || fail "the box's caption is \"$caption\", not \"${T[prompt]}\""
  [ "$text" = "${T[grabbed]}" ] || fail "the box says \"$text\", not \"${T[grabbed]}\""
  say "box \"$text\" with caption \"$caption\""
  okbtn=$(q controls "$box" | awk '/ class=Button / && / visible=1 / { print; exit }')
  [ -n "$okbtn" ] || fail "the box has no button"
  click_rect "$(field "$okbtn" rect)"
  wait_until 5 "the box closes" no_box
  wait_until 5 "the row reads \"${T[connect]}\" again" row_button_reads "${T[connect]}"
  wait_until 5 "the session is closed" not_streaming
  bye_count_is "$bye" || fail "the takeover sent a bye packet (bye $(pstat bye), before $bye)"
  say "OK: the row reads \"${T[connect]}\", the session closed without bye"

  step "7 connect again, then disconnect"
  local mode_before
  mode_before=$(q mode)
  click_rect "$(field "$ROW_BUTTON" rect)"
  wait_until 20 "the projector receives frames again" streaming
  wait_until 5 "the main window goes to the tray" main_hidden
  click_tray 1
  wait_until 5 "the main window shows" main_visible
  wait_until 5 "the row's button reads \"${T[disconnect]}\"" row_button_reads "${T[disconnect]}"
  click_rect "$(field "$ROW_BUTTON" rect)"
  wait_until 5 "the projector receives bye" bye_count_is $((bye + 1))
  wait_until 5 "the session is closed" not_streaming
  wait_until 5 "the row reads \"${T[connect]}\" again" row_button_reads "${T[connect]}"
  [ "$(q mode)" = "$mode_before" ] || fail "the display mode is $(q mode), not $mode_before as before"
  say "Disconnect: the projector received bye; display mode as before ($mode_before)"

  step "8 exit from the tray menu"
  open_tray_menu step8-menu
  [ "$(wc -l <<<"$MENU_ROWS")" -eq 6 ] || fail "the tray menu shows $(wc -l <<<"$MENU_ROWS") items, not 6"
  [ "$CHECKED" -eq 2 ] || fail "the check mark is at item $CHECKED, not at normal mode (2)"
  click_menu_item 6
  wait_until 15 "the program ends" program_gone
  local rc=0
  wait "$PROGRAM_PID" || rc=$?
  [ $rc -eq 0 ] || fail "the program ended with code $rc"
  wait_until 5 "the tray icon goes" no_tray_icon
  local left
  left=$(q procs | grep -i -E 'exe=(orvicast|ping)\.exe' || true)
  [ -z "$left" ] || fail "left behind: $left"
  proj_stats
  [ "$(pstat decode_errors)" = 0 ] && [ "$(pstat other)" = 0 ] ||
    fail "the projector saw $(pstat decode_errors) undecodable frames and $(pstat other) unknown packets"
  say "Exit: code 0, tray icon gone, no orvicast.exe or ping.exe left; the projector decoded all $(pstat frames) frames"

  desktop_steps
  say "all steps passed in $ACC_LANG"
}

program_not_listed() { ! q procs | grep -qi 'exe=orvicast\.exe'; }
mode_is() {
  SAW=$(q mode | awk '{ print $1, $2 }')
  [ "$SAW" = "width=$1 height=$2" ]
}

# Step 7 again where the display mode can change: a Wine virtual desktop of
# 1280 x 800 with explorer's shell, whose taskbar holds the tray icon, and a
# projector of 1024 x 768, for which the session switches the desktop to
# 1024 x 768; after Disconnect the desktop is 1280 x 800 again.
desktop_steps() {
  step "7 virtual desktop: start"
  projector_stop
  projector_start "$ACC_NAME" 1024 768
  LOG_LEVEL=7 wine explorer /desktop=shell,1280x800 "$ACC_PROGRAM" >"$ACC_OUT/program-desktop.log" 2>&1 &
  wait_until 30 "the virtual desktop shows" use_desktop shell
  wait_until 60 "the main window shows in the virtual desktop" main_visible
  wait_until 10 "the projector's row appears" projector_row
  wait_until 5 "the desktop is 1280 x 800" mode_is 1280 800
  wait_until 5 "the row's button reads \"${T[connect]}\"" row_button_reads "${T[connect]}"
  main_shot step7-desktop

  step "7 virtual desktop: connect switches the display mode"
  click_rect "$(field "$ROW_BUTTON" rect)"
  wait_until 20 "the projector receives frames" streaming
  [ "$(pstat config)" = 1024x768 ] || fail "the configuration packet says $(pstat config), not 1024x768"
  wait_until 5 "the desktop is switched to 1024 x 768" mode_is 1024 768
  say "connected: the desktop is switched from 1280 x 800 to 1024 x 768"
  wait_until 5 "the main window goes to the tray" main_hidden
  use_desktop shell || fail "the virtual desktop is gone"
  wait_until 10 "the tray icon shows in the taskbar" tray_icon
  shot step7-switched

  step "7 virtual desktop: disconnect restores the display mode"
  proj_stats
  local bye
  bye=$(pstat bye)
  click_tray 1
  wait_until 5 "the main window shows" main_visible
  wait_until 5 "the row's button reads \"${T[disconnect]}\"" row_button_reads "${T[disconnect]}"
  click_rect "$(field "$ROW_BUTTON" rect)"
  wait_until 5 "the projector receives bye" bye_count_is $((bye + 1))
  wait_until 5 "the row reads \"${T[connect]}\" again" row_button_reads "${T[connect]}"
  wait_until 5 "the desktop is 1280 x 800 again" mode_is 1280 800
  say "Disconnect: bye received, the desktop is 1280 x 800 again"
  use_desktop shell || fail "the virtual desktop is gone"
  main_shot step7-restored

  step "7 virtual desktop: exit from the tray menu"
  wait_until 10 "the tray icon shows in the taskbar" tray_icon
  open_tray_menu step7-menu
  click_menu_item 6
  wait_until 15 "the program ends" program_not_listed
  use_plain_display
}
