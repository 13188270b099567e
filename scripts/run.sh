#!/usr/bin/env bash
# Builds everything and starts the main program, ZelkServer, in the user's state root
# ($ZELK_ROOT, else $XDG_STATE_HOME/zelk, else ~/.local/state/zelk). The server is registered
# there first: registering writes the same keys again when it is registered already, and points
# its classes at this build. Ctrl-C (SIGINT) or SIGTERM stops it in order.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
build_dir=${BUILD_DIR:-build}
server="$build_dir/server/ZelkServer"
"$server" -RegServer
exec "$server" "$@"
