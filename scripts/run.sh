#!/usr/bin/env bash
# Builds everything and starts the main program, ZelkServer, in the user's state root
# ($ZELK_ROOT, else $XDG_STATE_HOME/zelk, else ~/.local/state/zelk). The server is registered
# there first, with the outside components it creates: registering writes the same keys again
# when they are registered already, and points the classes at this build. Ctrl-C (SIGINT) or
# SIGTERM stops it in order.
set -euo pipefail
# A relative ZELK_ROOT names a folder of the caller's working folder, as the programs take it:
# made absolute before the script changes folder, and passed on so to every program below.
if [ -n "${ZELK_ROOT:-}" ] && [[ "$ZELK_ROOT" != /* ]]; then
  relative=$ZELK_ROOT
  while [[ "$relative" == ./* ]]; do relative=${relative#./}; done
  [ "$relative" = . ] && relative=
  # A working folder that was removed has no path to put in front: refused, never "/" instead.
  if ! here=$(pwd -P 2>/dev/null) || [ -z "$here" ]; then
    echo "run.sh: ZELK_ROOT \"$ZELK_ROOT\" is relative, and the working folder it is relative to is gone" \
      "(removed?); run it from a folder that exists, or give ZELK_ROOT as an absolute path" >&2
    exit 1
  fi
  export ZELK_ROOT="$here${relative:+/$relative}"
fi
cd "$(dirname "$0")/.."
bash scripts/build.sh
build_dir=${BUILD_DIR:-build}
# The programs and the libraries they load, in one folder as an installation lays them out.
bin="$build_dir/bin"
server="$bin/ZelkServer"
"$server" -RegServer
# The outside components beside it (serial port, TCP client, phone, configuration agent,
# download agent and its file list), each registered by its own DllRegisterServer.
"$bin/ZelkRegComponent" "$bin/TovikSerialPort.so" "$bin/TovikTCPClient.so" "$bin/TovikPhone.so" \
  "$bin/TovikConfigAgent.so" "$bin/TovikDownloadAgent.so" "$bin/DownloadFileList.so"
# The data folder of the device monitor, as an installer makes it: the monitor writes its driver
# patterns there but never makes the folder, and without it the server runs with no monitor.
# The state root as the programs choose it.
if [ -n "${ZELK_ROOT:-}" ]; then
  root=$ZELK_ROOT
elif [[ "${XDG_STATE_HOME:-}" == /* ]]; then
  root=$XDG_STATE_HOME/zelk
else
  root=$HOME/.local/state/zelk
fi
mkdir -p "$root/data/Brevanta/ZELK"
# The simulated phones' folder dev/serial is not made here: while it exists the programs see only
# the ports in it, not the computer's own. The server follows it when ZelkPhoneSim makes it.
echo "State root: $root"
echo "Log folder: $root/log (the phones found: tail -f $root/log/ZelkServer.events.log)"
exec "$server" "$@"
