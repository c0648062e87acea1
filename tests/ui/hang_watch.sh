#!/usr/bin/env bash
# Watches a Wine program under test and, at the first sign that it is stuck,
# writes where each of its threads stands (scripts/wine-threads.sh: gdb's
# and winedbg's backtraces). Once, then it only waits to be ended. A run
# that fails that way then shows its threads, not only its log.
#
#   hang_watch.sh OUT_FILE PROGRAM_NAME SECONDS FILE PATTERN [FILE PATTERN ...]
#
# PROGRAM_NAME is the program file's name (its Wine processes are found by
# it). The sign is a line of a FILE (a glob: the application log's folder is
# not known in advance) that matches its extended regular expression
# PATTERN, or SECONDS gone by with the program still running. The threads
# go to OUT_FILE.part first, renamed to OUT_FILE once complete. Runs with
# WINEPREFIX and the Wine environment of the program (scripts/wine-env.sh).
set -u
[ $# -ge 5 ] && [ $(($# % 2)) -eq 1 ] || {
  echo "usage: $0 OUT_FILE PROGRAM_NAME SECONDS FILE PATTERN [FILE PATTERN ...]" >&2
  exit 2
}
out=$1 name=$2 seconds=$3
deadline=$((SECONDS + seconds))
shift 3
pairs=("$@")

sign=""
while [ -z "$sign" ]; do
  sleep 0.5
  if [ $SECONDS -ge $deadline ]; then
    sign="still running after $seconds s"
    break
  fi
  for ((i = 0; i < ${#pairs[@]}; i += 2)); do
    for f in ${pairs[i]}; do
      [ -f "$f" ] || continue
      sign=$(grep -a -m 1 -E -- "${pairs[i + 1]}" "$f" 2>/dev/null) && break 2
      sign=""
    done
  done
done
# At once: a program that fails on the sign may end within a second or two,
# and its threads are then gone. A capture that gave up after 5 s has been
# stuck that long already.
bash "$(dirname "$0")/../../scripts/wine-threads.sh" "$name" "$sign" >"$out.part" 2>&1
mv "$out.part" "$out"
# Ended by the caller.
exec sleep infinity
