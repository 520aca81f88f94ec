#!/usr/bin/env bash
# Runs a command on a virtual X server of its own (software OpenGL), so that
# windows of tests running at the same time never cover each other and
# pictures read back from a window are that window's. Xvfb picks a free
# display number itself (-displayfd), which stays safe when many start at once.
# -noreset: by default the server resets when its last client leaves and
# drops a client that connects during that reset; a test that closes one
# connection and opens the next at once (a probe before the toolkit's own)
# then failed with "Can't open display" on a starved machine.
#
#   scripts/with-xvfb.sh <command> [arguments...]
set -uo pipefail

dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
mkfifo "$dir/display"
Xvfb -displayfd 3 -screen 0 1600x1200x24 -nolisten tcp -noreset 3>"$dir/display" 2>"$dir/xvfb.log" &
server=$!
if ! read -r -t 60 number <"$dir/display"; then
  echo "with-xvfb: the virtual X server did not start:" >&2
  cat "$dir/xvfb.log" >&2
  kill "$server" 2>/dev/null
  exit 1
fi
export DISPLAY=":$number"
"$@"
status=$?
kill "$server" 2>/dev/null
wait "$server" 2>/dev/null
exit $status
