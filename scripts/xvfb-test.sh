#!/usr/bin/env bash
# Runs a command on a virtual X server of its own, under a window manager of its own (Openbox),
# and ends both with it. The server picks a free display itself and names it when it is ready
# (-displayfd), so any number of these start side by side without two of them racing for one
# display number, as `xvfb-run -a` can. The command starts once the window manager has taken the
# screen (it named itself on the root window, _NET_SUPPORTING_WM_CHECK, and set the work area),
# so dialogs, frames, stacking and moves are the window manager's, as on a desktop.
#   bash scripts/xvfb-test.sh [--no-window-manager] WIDTHxHEIGHTxDEPTH command [arguments...]
# --no-window-manager leaves the screen without one (a run whose fault under one is still open).
set -uo pipefail
manage=1
if [ "${1:-}" = --no-window-manager ]; then
  manage=
  shift
fi
screen=$1
shift
dir=$(mktemp -d)
xvfb=
wm=
finish() {
  for process in "$wm" "$xvfb"; do
    if [ -n "$process" ]; then
      kill "$process" 2>/dev/null
      wait "$process" 2>/dev/null
    fi
  done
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
export DISPLAY=":$number"
if [ -z "$manage" ]; then
  "$@"
  exit
fi

# The root window's properties, then each change (a line each, as they come; xprop names only
# atoms that exist when it starts, and these are the window manager's).
coproc spy { exec stdbuf -oL xprop -root -spy 2>&1; }
spy_pid=$spy_PID # bash forgets it once the process ends
HOME="$dir" openbox --sm-disable >"$dir/wm-log" 2>&1 &
wm=$!
checked=
area=
deadline=$((SECONDS + 60))
while [ -z "$checked" ] || [ -z "$area" ]; do
  line=
  if ! read -r -t $((deadline - SECONDS > 0 ? deadline - SECONDS : 1)) -u "${spy[0]}" line || [ $SECONDS -ge $deadline ]; then
    break
  fi
  case $line in
    _NET_SUPPORTING_WM_CHECK\(WINDOW\)*) checked=1 ;;
    _NET_WORKAREA\(CARDINAL\)*) area=1 ;;
  esac
done
kill "$spy_pid" 2>/dev/null
wait "$spy_pid" 2>/dev/null
if [ -z "$checked" ] || [ -z "$area" ]; then
  echo "xvfb-test.sh: the window manager did not take the screen:" >&2
  cat "$dir/wm-log" >&2
  exit 1
fi
"$@"
