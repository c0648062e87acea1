# Helpers of the acceptance scenarios (sourced by acceptance.sh inside the
# test's network namespace, with DISPLAY, WINEPREFIX and the ACC_* variables
# set). Everything waits for a condition with a bound; nothing sleeps in
# place of a condition. A failure names the step, saves a screenshot of the
# whole screen and ends the scenario.
#
# ACC_OUT        the run's folder in the build tree (screenshots under shots/)
# ACC_QUERY      win-query.exe; ACC_DESKTOP the virtual desktop's name or ""
# ACC_PEER_NS    the projector's namespace; ACC_CONTROL its control port
# ACC_DX, ACC_DY where the Windows screen's origin is on the X screen

ACC_STEP="start"
ACC_SHOT_NO=0
ACC_DESKTOP=${ACC_DESKTOP:-}
ACC_DX=${ACC_DX:-0}
ACC_DY=${ACC_DY:-0}

say() { printf '%s %s\n' "$(date +%H:%M:%S.%N | cut -c1-12)" "$*"; }

step() {
  ACC_STEP=$1
  say "== step $ACC_STEP"
}

# The whole screen, as it is, into shots/NN-NAME.png; with a rectangle
# (Windows coordinates "L,T,R,B") only that part.
shot() {
  local name=$1 rect=${2:-} file
  ACC_SHOT_NO=$((ACC_SHOT_NO + 1))
  file=$(printf '%s/shots/%02d-%s.png' "$ACC_OUT" "$ACC_SHOT_NO" "$name")
  if [ -n "$rect" ]; then
    local l t r b
    IFS=, read -r l t r b <<<"$rect"
    import -window root -crop "$((r - l))x$((b - t))+$((l + ACC_DX))+$((t + ACC_DY))" +repage "$file"
  else
    import -window root "$file"
  fi
  ACC_LAST_SHOT=$file
}

fail() {
  say "FAIL [step $ACC_STEP]: $*"
  shot "failed-$(tr -c 'A-Za-z0-9_' - <<<"$ACC_STEP" | cut -c1-40)" 2>/dev/null || true
  # What the Windows side showed at that moment.
  {
    q windows | grep ' visible=1 '
    [ -n "${MAIN:-}" ] && q controls "$MAIN"
    echo "X windows:"
    xwininfo -root -tree
  } >"$ACC_OUT/windows-at-failure.txt" 2>&1
  # Where the program's threads stand, should it be stuck (shown below).
  if [ -n "${ACC_PROGRAM:-}" ]; then
    bash "$ACC_SRC/scripts/wine-threads.sh" "$(basename "$ACC_PROGRAM")" "step $ACC_STEP failed" \
      >"$ACC_OUT/threads-at-failure.txt" 2>&1
  fi
  say "screenshots kept in $ACC_OUT/shots"
  if [ -s "$ACC_OUT/threads-at-failure.txt" ]; then
    echo "the program's threads at the failure:"
    cat "$ACC_OUT/threads-at-failure.txt"
  fi
  exit 1
}

now_us() { local t=${EPOCHREALTIME/./}; echo "${t#0}"; }
# CLOCK_MONOTONIC in microseconds, the clock of the projector's frame log and
# of the marker; read when the interpreter is up, just before it returns.
mono_us() { python3 -c 'import time; print(time.clock_gettime_ns(time.CLOCK_MONOTONIC) // 1000)'; }

# wait_until SECONDS WHAT COMMAND...: polls COMMAND until it succeeds; fails
# the step with WHAT when SECONDS pass first, and with what the condition saw
# last (a condition may leave it in SAW). A look takes time of its own (each
# reading of the window starts a Wine program, a second or more on a slow
# build of a busy machine): the step fails only when a look that began once
# SECONDS had passed still fails, never because a look begun in time ended
# late.
wait_until() {
  local bound=$1 what=$2
  shift 2
  local start bound_us began
  start=$(now_us)
  bound_us=$(awk -v s="$bound" 'BEGIN { printf "%d", s * 1000000 }')
  local end=$((start + bound_us))
  SAW=""
  while :; do
    began=$(now_us)
    if "$@"; then
      # Past half its bound, a wait says so: a slow machine shows its margin.
      local took=$(($(now_us) - start))
      [ $((took * 2)) -le "$bound_us" ] || say "slow: \"$what\" took $((took / 1000)) ms of its $bound s"
      return 0
    fi
    [ "$began" -lt "$end" ] || fail "$what: not within $bound s${SAW:+ (last seen: $SAW)}"
    sleep 0.1
  done
}

# ---- the Windows side, read through win-query.exe

q() {
  if [ -n "$ACC_DESKTOP" ]; then
    wine "$ACC_QUERY" --desktop "$ACC_DESKTOP" "$@" 2>/dev/null
  else
    wine "$ACC_QUERY" "$@" 2>/dev/null
  fi
}

# field LINE KEY: the value of KEY= in a win-query line (text= runs to the end).
field() {
  local line=$1 key=$2
  if [ "$key" = text ]; then
    sed -n 's/.* text=//p' <<<"$line"
  else
    sed -n "s/.* $key=\\([^ ]*\\).*/\\1/p" <<<" $line"
  fi
}

# The main window (the one marked "LumarcClient"): MAIN, MAIN_LINE.
find_main() {
  MAIN_LINE=$(q main | head -n 1)
  MAIN=$(field "$MAIN_LINE" hwnd)
  [ -n "$MAIN" ]
}
main_visible() {
  find_main || { SAW="no window marked LumarcClient"; return 1; }
  [ "$(field "$MAIN_LINE" visible)" = 1 ] || { SAW="the main window is hidden"; return 1; }
}
main_hidden() {
  find_main || { SAW="no window marked LumarcClient"; return 1; }
  [ "$(field "$MAIN_LINE" visible)" = 0 ] || { SAW="the main window is shown"; return 1; }
}

# control ID: the line of the main window's child with that id (CONTROL).
control() {
  CONTROL=$(q controls "$MAIN" | awk -v id="$1" '{ for (i = 1; i <= NF; i++) if ($i == "id=" id) { print; exit } }')
  [ -n "$CONTROL" ]
}
control_text() { control "$1" && field "$CONTROL" text; }
control_visible() {
  control "$1" || { SAW="no control $1"; return 1; }
  [ "$(field "$CONTROL" visible)" = 1 ] || { SAW="control $1 hidden"; return 1; }
}
control_hidden() {
  control "$1" || { SAW="no control $1"; return 1; }
  [ "$(field "$CONTROL" visible)" = 0 ] || { SAW="control $1 shown: $(field "$CONTROL" text)"; return 1; }
}
# control_text_is ID TEXT: the control shows TEXT.
control_text_is() {
  control_visible "$1" || return 1
  local t
  t=$(field "$CONTROL" text)
  [ "$t" = "$2" ] || { SAW="control $1 reads \"$t\""; return 1; }
}

# The device list's rows: ROWS (one line each) and ROW_COUNT.
read_rows() {
  control 1008 || return 1
  local list
  list=$(field "$CONTROL" hwnd)
  local out
  out=$(q rows "$list")
  ROW_COUNT=$(sed -n 's/^count=\([0-9]*\).*/\1/p' <<<"$out")
  ROWS=$(grep '^row=' <<<"$out")
  [ -n "$ROW_COUNT" ]
}
# cell ROW_LINE COLUMN: a cell's text (columns: Icon, Propert, IP, Button, ID, Connected, TTL, Type).
cell() { sed -n 's/.* cells=//p' <<<"$1" | awk -F'|' -v c="$(($2 + 1))" '{ print $c }'; }

# The row buttons are the list's children: ROW_BUTTON (line of the first visible one).
row_button() {
  control 1008 || return 1
  local list
  list=$(field "$CONTROL" hwnd)
  ROW_BUTTON=$(q controls "$list" | awk '/ class=Button / && / visible=1 / { print; exit }')
  [ -n "$ROW_BUTTON" ]
}
row_button_reads() {
  row_button || { SAW="no row button"; return 1; }
  local t
  t=$(field "$ROW_BUTTON" text)
  [ "$t" = "$1" ] || { SAW="the row button reads \"$t\""; return 1; }
}

# Visible message boxes (dialogs owned by the main window): BOX (line).
find_box() {
  BOX=$(q windows '#32770' | awk -v m="owner=$MAIN" '/ visible=1 / && index($0, m) { print; exit }')
  [ -n "$BOX" ]
}
no_box() { ! find_box; }

# ---- real input on the X screen

center_of() {  # "L,T,R,B" -> "X Y" on the X screen
  local l t r b
  IFS=, read -r l t r b <<<"$1"
  echo "$(((l + r) / 2 + ACC_DX)) $(((t + b) / 2 + ACC_DY))"
}

# click X Y [BUTTON]: a real click at X screen coordinates.
click_at() {
  say "click button ${3:-1} at $1,$2"
  xdotool mousemove "$1" "$2" click "${3:-1}"
}
click_rect() {
  local c
  c=$(center_of "$1")
  click_at ${c% *} ${c#* } "${2:-1}"
}
park_pointer() { xdotool mousemove 1 1; }

# pixel FILE X Y: "R G B" of one pixel of a screenshot.
pixel() {
  convert "$1" -crop "1x1+$2+$3" -depth 8 rgb:- | od -An -tu1 | awk '{ print $1, $2, $3 }'
}
near_colour() {  # "R G B" "R G B" TOLERANCE
  awk -v a="$1" -v b="$2" -v t="$3" 'BEGIN { split(a, x, " "); split(b, y, " ");
    for (i = 1; i <= 3; i++) { d = x[i] - y[i]; if (d < -t || d > t) exit 1 } }'
}

# ---- the projector, through its control port in its own namespace

proj() {
  ip netns exec "$ACC_PEER_NS" bash -c '
    exec 3<>/dev/tcp/127.0.0.1/'"$ACC_CONTROL"' || exit 1
    printf "%s\n" "$1" >&3
    IFS= read -r -t 10 line <&3 && printf "%s\n" "$line"' _ "$1"
}
# proj_stats: PSTATS holds the projector's counters; pstat KEY reads one.
proj_stats() { PSTATS=$(proj stats); }
pstat() { sed -n "s/.* $1=\\([^ ]*\\).*/\\1/p" <<<" $PSTATS"; }

# psnr A B: PSNR of two pictures of the same size (inf when equal).
psnr() { compare -metric PSNR "$1" "$2" null: 2>&1 | awk '{ print $1 }'; }
psnr_at_least() {  # VALUE FLOOR
  [ "$1" = inf ] || awk -v p="$1" -v f="$2" 'BEGIN { exit !(p + 0 >= f + 0) }'
}

# ---- the projector's frame log (projector_start): one line a frame and a
# no-change packet, with CLOCK_MONOTONIC times in microseconds.

# last_decoded_us: when the projector decoded its latest frame (empty: none).
last_decoded_us() {
  awk '$1 == "frame" { for (i = 2; i <= NF; i++) if ($i ~ /^decoded_us=/) t = substr($i, 12) } END { print t }' \
    "$ACC_FRAME_LOG" 2>/dev/null
}

# ---- the tray. On the plain display Wine docks each icon as an X window of
# explorer.exe inside trayer's panel; in a virtual desktop with explorer's
# shell the icons are drawn at the right end of its taskbar (Shell_TrayWnd),
# where the screenshot shows them. TRAY_ICON is "X Y" of the icon's centre
# on the X screen.
tray_icon() {
  if [ -n "$ACC_DESKTOP" ]; then
    local bar rect l t r b
    bar=$(q windows Shell_TrayWnd | awk '/ visible=1 / { print; exit }')
    [ -n "$bar" ] || return 1
    rect=$(field "$bar" rect)
    IFS=, read -r l t r b <<<"$rect"
    import -window root "$ACC_OUT/taskbar.png"
    TRAY_ICON=$(python3 "$ACC_HERE/taskbar_icon.py" "$ACC_OUT/taskbar.png" $((l + ACC_DX)) $((t + ACC_DY)) \
      $((r + ACC_DX)) $((b + ACC_DY)))
    [ -n "$TRAY_ICON" ]
    return
  fi
  local line
  line=$(xwininfo -root -tree 2>/dev/null | awk '
    /"panel": \("panel" "trayer"\)/ { inpanel = 1; depth = match($0, /[^ ]/); next }
    inpanel { if (match($0, /[^ ]/) <= depth && $0 !~ /child/) { inpanel = 0; next }
              if ($0 ~ /\("explorer\.exe"/) { print; exit } }')
  [ -n "$line" ] || return 1
  local size=${line##*\)}
  size=$(awk '{ print $1 }' <<<"$size")
  local abs
  abs=$(awk '{ print $NF }' <<<"$line")
  local w=${size%%x*} h=${size#*x}
  h=${h%%+*}
  local x=${abs#+} y
  y=${x#*+}
  x=${x%%+*}
  TRAY_ICON="$((x + w / 2)) $((y + h / 2))"
}
no_tray_icon() { ! tray_icon; }
click_tray() {  # BUTTON
  tray_icon || fail "no tray icon docked in the system tray"
  click_at ${TRAY_ICON% *} ${TRAY_ICON#* } "$1"
}

# use_desktop NAME: from now on windows are looked up in the Wine virtual
# desktop NAME, whose X window gives the origin of its coordinates.
use_desktop() {
  ACC_DESKTOP=$1
  local geo
  geo=$(xwininfo -name "$1 - Wine desktop" 2>/dev/null) || return 1
  ACC_DX=$(awk '/Absolute upper-left X/ { print $NF }' <<<"$geo")
  ACC_DY=$(awk '/Absolute upper-left Y/ { print $NF }' <<<"$geo")
}
use_plain_display() { ACC_DESKTOP="" ACC_DX=0 ACC_DY=0; }

# ---- popup menus: MENU (line of the visible one), MENU_ROWS ("TOP BOTTOM
# LEFTMOST" per item, from the screenshot), CHECKED (1-based item with the
# check mark, 0 for none).
find_menu() {
  MENU=$(q windows '#32768' | awk '/ visible=1 / { print; exit }')
  [ -n "$MENU" ]
}
no_menu() { ! find_menu; }
# open_tray_menu SHOT: right-click the tray icon; its menu must show.
open_tray_menu() {
  click_tray 3
  wait_until 5 "the tray menu opens" find_menu
  read_menu "$1"
}
read_menu() {
  local rect l t r b
  rect=$(field "$MENU" rect)
  IFS=, read -r l t r b <<<"$rect"
  shot "${1:-menu}"
  MENU_ROWS=$(python3 "$ACC_HERE/menu_rows.py" "$ACC_LAST_SHOT" $((l + ACC_DX)) $((t + ACC_DY)) \
    $((r + ACC_DX)) $((b + ACC_DY)))
  MENU_LEFT=$((l + ACC_DX))
  MENU_RIGHT=$((r + ACC_DX))
  # Texts start in one column; a check mark sits left of it.
  CHECKED=$(awk '{ x[NR] = $3; if ($3 > m) m = $3 } END { for (i = 1; i <= NR; i++) if (x[i] < m - 6) { print i; exit }
    print 0 }' <<<"$MENU_ROWS")
}
click_menu_item() {  # N (1-based)
  local row
  row=$(sed -n "${1}p" <<<"$MENU_ROWS")
  [ -n "$row" ] || fail "the menu has no item $1 (rows: $(tr '\n' ';' <<<"$MENU_ROWS"))"
  set -- $row
  click_at $(((MENU_LEFT + MENU_RIGHT) / 2)) $((($1 + $2) / 2)) 1
}
