#!/usr/bin/env bash
# Runs a command on a virtual X server of its own and ends the server with it. The server picks a
# free display itself and names it when it is ready (-displayfd), so any number of these start
# side by side without two of them racing for one display number, as `xvfb-run -a` can.
#   bash scripts/xvfb-test.sh WIDTHxHEIGHTxDEPTH command [arguments...]
set -uo pipefail
screen=$1
shift
dir=$(mktemp -d)
xvfb=
finish() {
  if [ -n "$xvfb" ]; then
    kill "$xvfb" 2>/dev/null
    wait "$xvfb" 2>/dev/null
  fi
  rm -rf "$dir"
}
trap finish EXIT
mkfifo "$dir/display"
Xvfb -displayfd 3 -screen 0 "$screen" -nolisten tcp 3>"$dir/display" 2>"$dir/log" &
xvfb=$!
# The read ends at the display number, or at the end of the pipe when the server fails to start.
number=
read -r -t 60 number <"$dir/display"
if [ -z "$number" ]; then
  echo "xvfb-test.sh: the virtual X server did not start:" >&2
  cat "$dir/log" >&2
  exit 1
fi
DISPLAY=":$number" "$@"
