#!/usr/bin/env bash
# Runs a test that drives the real window with synthetic input under Wine and,
# when it fails, runs it once more. Under Wine a real click on the tray icon or
# a row button was now and then lost (seen about once in four full runs of the
# test command, with the program answering the very next click). The cause
# found, Wine pulling its pointer back to a stale X position between the
# test's move and its press, is handled by the test's clicks now; this stays
# until enough runs under load show no other. A fault of the program fails
# both attempts. Both attempts' output is kept.
#   once_more.sh CMD [ARGS...]
"$@" && exit 0
echo "once-more: the first attempt failed; running it once more"
exec "$@"
