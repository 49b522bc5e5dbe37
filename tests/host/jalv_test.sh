#!/usr/bin/env bash
# jalv, the LV2 reference host, runs the built LV2 on a private JACK server with the dummy
# driver (no sound card) under Xvfb, with its generic controls, and dumps what the plug-in
# tells its controls. Untouched, the host must hear every parameter's current value: 43
# values, the factory registration among them (not 0 as for a control never told).
set -uo pipefail
jalv="$1"; dir="$(cd "$2" && pwd)"; uri="$3"
export DBUS_SESSION_BUS_ADDRESS=disabled: NO_AT_BRIDGE=1 LV2_PATH="$dir"
export JACK_DEFAULT_SERVER="velmora-jalv-$$"
work="$(mktemp -d)"
cleanup() {
  [ -n "${jack_pid:-}" ] && kill "$jack_pid" 2>/dev/null && wait "$jack_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

jackd --no-realtime -n "$JACK_DEFAULT_SERVER" -d dummy -r 48000 -p 256 >"$work/jackd.log" 2>&1 &
jack_pid=$!
for _ in $(seq 50); do
  jack_lsp >/dev/null 2>&1 && break
  sleep 0.1
done

# The dump goes to a file: line-buffered so that nothing is lost when jalv is stopped.
timeout -s INT 8 xvfb-run -a stdbuf -oL "$jalv" -g -d "$uri" >"$work/jalv.out" 2>&1
out="$work/jalv.out"

value() { # the value jalv was told for property $1
  grep -A1 "patch:property <$uri:$1>" "$out" | grep -o 'patch:value "[^"]*"' | head -n 1 | cut -d'"' -f2
}
count="$(grep -o "patch:property <$uri:[A-Za-z0-9]*>" "$out" | sort -u | wc -l)"
echo "jalv was told $count parameter values"
fail=0
[ "$count" -eq 43 ] || fail=1
for expected in "db0 8.0" "db1 8.0" "tune 440.0" "vol 0.80000001" "lesFast 360.0"; do
  set -- $expected
  got="$(value "$1")"
  echo "  $1 = ${got:-(nothing)}"
  [ "$got" = "$2" ] || fail=1
done
if [ "$fail" -ne 0 ]; then
  echo "jalv did not see the current values:"; head -n 60 "$out"; exit 1
fi
echo "jalv: ok"
