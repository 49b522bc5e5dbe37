#!/usr/bin/env bash
# The Standalone starts under Xvfb and stays up; its whole process group is stopped after.
set -uo pipefail
app="$1"
export DBUS_SESSION_BUS_ADDRESS=disabled: NO_AT_BRIDGE=1
log="$(mktemp)"
setsid xvfb-run -a -s "-screen 0 1280x1024x24" "$app" >"$log" 2>&1 &
pid=$!
sleep 8
alive=0
kill -0 "$pid" 2>/dev/null && pgrep -f -- "$app" >/dev/null && alive=1
kill -TERM -- -"$pid" 2>/dev/null
sleep 1
kill -KILL -- -"$pid" 2>/dev/null
wait "$pid" 2>/dev/null
if [ "$alive" -ne 1 ]; then
  echo "the Standalone did not stay up:"; cat "$log"; rm -f "$log"; exit 1
fi
rm -f "$log"
echo "standalone: stayed up"
