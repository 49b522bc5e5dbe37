#!/usr/bin/env bash
# Takes a screenshot of the Standalone as a user sees it: starts it on a private Xvfb
# screen with a private home, waits until the page has drawn, saves the screen to OUT
# (PNG) and stops everything. Needs imagemagick (import).
#   scripts/screenshot-standalone.sh OUT.png [WIDTHxHEIGHT] [SECONDS]
set -uo pipefail
cd "$(dirname "$0")/.."
out="$(realpath -m "${1:?usage: screenshot-standalone.sh OUT.png [WIDTHxHEIGHT] [SECONDS]}")"
size="${2:-1280x1024}"
wait="${3:-8}"
app="build/release/src/VelmoraOrgan_artefacts/Release/Standalone/Velmora Organ"
command -v import >/dev/null || { echo "screenshot: needs imagemagick's import" >&2; exit 1; }
[ -x "$app" ] || { echo "screenshot: build the Standalone first (cmake --build --preset release)" >&2; exit 1; }

home="$(mktemp -d)"
trap 'rm -rf "$home"' EXIT
export HOME="$home" XDG_CONFIG_HOME="$home/.config" DBUS_SESSION_BUS_ADDRESS=disabled: NO_AT_BRIDGE=1
display=":$((90 + RANDOM % 100))"
setsid Xvfb "$display" -screen 0 "${size}x24" -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
sleep 1
DISPLAY="$display" setsid "$app" >"$home/log" 2>&1 &
pid=$!
sleep "$wait"
DISPLAY="$display" import -window root "$out"
status=$?
kill -TERM -- -"$pid" 2>/dev/null; sleep 0.5; kill -KILL -- -"$pid" 2>/dev/null
kill -TERM "$xvfb" 2>/dev/null
wait 2>/dev/null
[ "$status" -eq 0 ] && echo "screenshot: $out"
exit "$status"
