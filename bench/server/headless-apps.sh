#!/usr/bin/env bash
# The server's processor time with many ZelkConfigApp programs without a display as its clients:
# N programs connect to one server in a state root of the bench's own; then, with nothing
# changing, the server's processor seconds over IDLE seconds; then over 20 phone events (a
# simulated phone on COM7 plugged and unplugged ten times, each event waited for until every
# program has written its line). Prints one line: N, the time the registrations took, the
# seconds of the server's processor time they cost, idle per minute, and the 20 events.
#
#   bench/server/headless-apps.sh [build dir] [N ...]     (default: build, 1 and 100)
#
# Environment: IDLE (seconds, default 30), PAGE (the sheet page the programs open: 0 phones,
# 1 ports, 2 clients; default 0).
set -euo pipefail
build=${1:-build}
shift || true
counts=("$@")
[ ${#counts[@]} -gt 0 ] || counts=(1 100)
bin=$(cd "$build/bin" && pwd)
idle=${IDLE:-30}
page=${PAGE:-0}
tick=$(getconf CLK_TCK)

# The server's user and system time, in ticks.
cpu() { awk '{print $14 + $15}' "/proc/$1/stat"; }
seconds() { awk -v t="$1" -v k="$tick" 'BEGIN {printf "%.2f", t / k}'; }
# Waits (at most 300 s) until every program's output holds the text at least $2 times.
every_output() {
  local text=$1 times=$2 deadline=$((SECONDS + 300)) i
  while [ $SECONDS -lt $deadline ]; do
    local behind=0
    for ((i = 0; i < n; i++)); do
      local seen
      seen=$(grep -cF -- "$text" "$out/app$i.out" 2>/dev/null || true)
      if [ "${seen:-0}" -lt "$times" ]; then behind=1; break; fi
    done
    [ $behind = 0 ] && return 0
    sleep 0.2
  done
  echo "timed out waiting for '$text' x$times" >&2
  return 1
}

# What a run started, ended however the bench ends (a wait that timed out included).
apps=()
server=
phone=
ZELK_ROOT=
cleanup() {
  [ ${#apps[@]} -eq 0 ] || kill -TERM "${apps[@]}" 2>/dev/null || true
  [ -z "$server" ] || kill -TERM "$server" 2>/dev/null || true
  [ -z "$phone" ] || kill -TERM "$phone" 2>/dev/null || true
  wait 2>/dev/null || true
  phone=
  [ -z "$ZELK_ROOT" ] || rm -rf "$ZELK_ROOT"
  apps=()
  server=
  ZELK_ROOT=
}
trap cleanup EXIT

run() {
  local n=$1
  export ZELK_ROOT
  ZELK_ROOT=$(mktemp -d /tmp/zelk-headless-bench.XXXXXX)
  out=$ZELK_ROOT/out
  mkdir -p "$out" "$ZELK_ROOT/data/Brevanta/ZELK" "$ZELK_ROOT/dev/serial"
  "$bin/ZelkServer" -RegServer >/dev/null
  local components=()
  for c in TovikSerialPort TovikTCPClient TovikPhone TovikConfigAgent; do components+=("$bin/$c.so"); done
  "$bin/ZelkRegComponent" "${components[@]}" >/dev/null
  "$bin/ZelkReg" add 'HKCU\SOFTWARE\BREVANTA\ZELK Configuration' /v ActivePage /t REG_DWORD /d "$page" /f >/dev/null

  "$bin/ZelkServer" >"$out/server.log" 2>&1 &
  server=$!
  # Serving before any program looks for it (else the first program's activation starts another).
  local deadline=$((SECONDS + 60))
  until grep -q "ZelkServer: serving" "$out/server.log"; do
    [ $SECONDS -lt $deadline ] && kill -0 $server || { echo "the server did not start" >&2; exit 1; }
    sleep 0.1
  done
  apps=()
  local start=$SECONDS before
  before=$(cpu $server)
  for ((i = 0; i < n; i++)); do
    ZELK_HEADLESS=1 "$bin/ZelkConfigApp" >"$out/app$i.out" 2>"$out/app$i.err" &
    apps+=($!)
  done
  # Registered: each program shows every program among the clients.
  every_output "Active Clients: added" "$n"
  local registered=$((SECONDS - start))
  local registering
  registering=$(($(cpu $server) - before))

  sleep 2
  before=$(cpu $server)
  sleep "$idle"
  local quiet
  quiet=$(($(cpu $server) - before))

  before=$(cpu $server)
  for ((k = 1; k <= 10; k++)); do
    "$bin/ZelkPhoneSim" COM7 >/dev/null 2>&1 &
    phone=$!
    every_output ", Status Ready," "$k"
    kill -TERM $phone
    wait $phone 2>/dev/null || true
    phone=
    every_output "Status Port Not Present" "$k"
  done
  local events
  events=$(($(cpu $server) - before))

  printf '%4d programs: registered in %3d s, %7s s of the server'"'"'s processor; idle %6s s a minute; 20 phone events %7s s\n' \
    "$n" "$registered" "$(seconds $registering)" \
    "$(awk -v t="$quiet" -v k="$tick" -v s="$idle" 'BEGIN {printf "%.2f", t / k * 60 / s}')" "$(seconds $events)"

  cleanup
}

echo "$(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg), sheet page $page"
for n in "${counts[@]}"; do run "$n"; done
echo "load $(cut -d' ' -f1-3 /proc/loadavg)"
