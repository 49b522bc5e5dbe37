#!/usr/bin/env bash
# Runs the web view test program under a private Xvfb with a private home, stops its whole
# process group afterwards (the web view's child process included), and checks that the
# run left no web view folders behind.
set -uo pipefail
app="$1"
home="$(mktemp -d)"
trap 'rm -rf "$home"' EXIT
export HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_CACHE_HOME="$home/.cache" XDG_DATA_HOME="$home/.local/share"
export DBUS_SESSION_BUS_ADDRESS=disabled: NO_AT_BRIDGE=1
log="$home/log"

setsid xvfb-run -a -s "-screen 0 1280x1024x24" "$app" >"$log" 2>&1 &
pid=$!
for _ in $(seq 1 600); do
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
kill -TERM -- -"$pid" 2>/dev/null
sleep 0.5
kill -KILL -- -"$pid" 2>/dev/null
wait "$pid" 2>/dev/null

cat "$log"
if ! grep -q "^webview: PASS" "$log"; then
  echo "web view test failed"
  exit 1
fi
left="$(find "$home/.cache" "$home/.local/share" -maxdepth 1 -name 'temp_*_juce_linux_subprocess' 2>/dev/null)"
if [ -n "$left" ]; then
  echo "web view folders left behind: $left"
  exit 1
fi
