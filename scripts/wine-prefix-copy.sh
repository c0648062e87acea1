#!/usr/bin/env bash
# Makes a private Wine prefix from the build's, for a program whose own
# wineserver must start apart from the build's: inside a network namespace
# (Wine's sockets live in its server), or out of sight of other tests'
# instances and mailslots.
#
#   wine-prefix-copy.sh BASE_PREFIX NEW_PREFIX
#
# The base is made first when it is not ready (scripts/wine-run.sh). The copy
# is hard links, made in well under a second, except for what Wine writes in
# place: the registry files are copied, the base's wineserver entry is
# dropped, and the files of the temporary folder (the program's log, appended
# to in place) are removed, so that nothing written in the copy reaches the
# base through a shared file.
#
# The registry files are copied without ever being linked. A wineserver
# saves a registry file that has more than one link by truncating and
# rewriting it in place, and one with a single link into a new file that
# replaces it: the base's server, held up for a whole test run
# (scripts/wine-hold.sh), may save at any moment, so a copy read from a
# linked file could be a half-written one; from an unlinked file it is the
# whole of one save or the next.
set -eu
[ $# -eq 2 ] || { echo "usage: $0 BASE_PREFIX NEW_PREFIX" >&2; exit 2; }
base=$(realpath -m "$1"); copy=$2
here=$(cd "$(dirname "$0")" && pwd)
if [ ! -f "$base/.orv-ready" ] || [ ! -f "$base/.orv-fonts" ]; then
  "$here/wine-run.sh" "$base" cmd /c exit >/dev/null 2>&1 || true
fi
[ -f "$base/.orv-ready" ] || { echo "wine-prefix-copy.sh: no Wine prefix at $base" >&2; exit 1; }
[ ! -e "$copy" ] || { echo "wine-prefix-copy.sh: $copy is there already" >&2; exit 1; }
mkdir "$copy"
shopt -s dotglob nullglob
for f in "$base"/*; do
  case $(basename "$f") in
    *.reg) cp "$f" "$copy/" ;;
    wineserver) ;;
    *) cp -al "$f" "$copy/" ;;
  esac
done
find "$copy/drive_c/users" -path '*Temp*' -type f -delete 2>/dev/null || true
