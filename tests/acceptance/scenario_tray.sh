# The tray that the program's scenario relies on, proved with tray-probe.exe,
# first on the plain display, where its icon docks in trayer's panel, then in
# a Wine virtual desktop with explorer's shell (named "shell"), where it is
# drawn in the taskbar: a left and a right X click on the icon arrive as
# WM_LBUTTONUP and WM_RBUTTONUP of its callback message, an item of its
# popup menu is chosen by a click where the screenshot shows it, and its
# exit removes the icon. Sourced by acceptance.sh.

probe_gone() { ! kill -0 "$PROBE_PID" 2>/dev/null; }
probe_said() { grep -qx "$1" "$ACC_OUT/probe.log" 2>/dev/null; }
probe_listed() { q procs | grep -q 'exe=tray-probe.exe'; }
probe_not_listed() { ! probe_listed; }

scenario_main() {
  local log='Z:'"${ACC_OUT//\//\\}"'\probe.log'
  step "tray: the icon docks"
  wine "$ACC_PROBE" "$log" >"$ACC_OUT/probe-wine.log" 2>&1 &
  local probe=$!
  wait_until 30 "the probe adds its icon" probe_said ready
  wait_until 10 "the icon docks in the system tray" tray_icon
  say "icon docked at $TRAY_ICON"

  step "tray: left click"
  click_tray 1
  wait_until 5 "WM_LBUTTONUP reaches the probe" probe_said lbuttonup

  step "tray: right click opens the menu"
  click_tray 3
  wait_until 5 "WM_RBUTTONUP reaches the probe" probe_said rbuttonup
  wait_until 5 "the popup menu shows" find_menu
  read_menu menu
  [ "$(wc -l <<<"$MENU_ROWS")" -eq 6 ] || fail "the menu shows $(wc -l <<<"$MENU_ROWS") items, not 6"
  [ "$CHECKED" -eq 2 ] || fail "the check mark is at item $CHECKED, not 2"

  step "tray: a menu item by its place"
  click_menu_item 3
  wait_until 5 "item 3 reaches the probe" probe_said "command 3"
  wait_until 5 "the menu closes" no_menu

  step "tray: the last item ends the probe"
  click_tray 3
  wait_until 5 "the popup menu shows again" find_menu
  read_menu menu-again
  click_menu_item 6
  wait_until 5 "item 6 reaches the probe" probe_said "command 6"
  PROBE_PID=$probe
  wait_until 10 "the probe ends after its exit item" probe_gone
  local rc=0
  wait "$probe" || rc=$?
  [ $rc -eq 0 ] || fail "the probe ended with code $rc"
  wait_until 5 "the icon leaves the system tray" no_tray_icon
  say "tray docking works: clicks arrive, menu items are chosen by place, the icon goes with its owner"

  step "taskbar of a virtual desktop: the icon shows"
  rm -f "$ACC_OUT/probe.log"
  wine explorer /desktop=shell,1024x700 "$ACC_PROBE" "$log" >"$ACC_OUT/probe-desktop.log" 2>&1 &
  wait_until 30 "the probe adds its icon" probe_said ready
  wait_until 10 "the virtual desktop shows" use_desktop shell
  wait_until 10 "the icon shows in the taskbar" tray_icon
  say "icon at $TRAY_ICON"
  click_tray 1
  wait_until 5 "WM_LBUTTONUP reaches the probe" probe_said lbuttonup
  click_tray 3
  wait_until 5 "the popup menu shows" find_menu
  read_menu desktop-menu
  [ "$(wc -l <<<"$MENU_ROWS")" -eq 6 ] || fail "the menu shows $(wc -l <<<"$MENU_ROWS") items, not 6"
  click_menu_item 6
  wait_until 5 "item 6 reaches the probe" probe_said "command 6"
  wait_until 10 "the probe ends" probe_not_listed
  say "the virtual desktop's taskbar tray works the same way"
}
