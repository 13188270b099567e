#!/usr/bin/env bash
# Builds everything and starts the main program, ZelkServer, in the user's state root
# ($ZELK_ROOT, else $XDG_STATE_HOME/zelk, else ~/.local/state/zelk). The server is registered
# there first, with the outside components it creates: registering writes the same keys again
# when they are registered already, and points the classes at this build. Ctrl-C (SIGINT) or
# SIGTERM stops it in order.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
build_dir=${BUILD_DIR:-build}
server="$build_dir/server/ZelkServer"
"$server" -RegServer
# The outside components beside it (serial port, TCP client, phone, configuration agent,
# download agent and its file list), each registered by its own DllRegisterServer.
"$build_dir/server/ZelkRegComponent" "$build_dir/server/TovikSerialPort.so" \
  "$build_dir/server/TovikTCPClient.so" "$build_dir/server/TovikPhone.so" \
  "$build_dir/server/TovikConfigAgent.so" "$build_dir/server/TovikDownloadAgent.so" \
  "$build_dir/server/DownloadFileList.so"
# The data folder of the device monitor, as an installer makes it: the monitor writes its driver
# patterns there but never makes the folder, and without it the server runs with no monitor.
root=${ZELK_ROOT:-${XDG_STATE_HOME:-$HOME/.local/state}/zelk}
mkdir -p "$root/data/Brevanta/ZELK"
exec "$server" "$@"
