#!/usr/bin/env bash
# Plays the built LV2 in Ardour 7 (Debian's ardour package) through its headless Lua tool:
# a session made, played into, exported, saved and closed; then reopened in a new process,
# exported and closed. Both exports must hold sound.
#
# Not part of the test command: Ardour 7.3's Lua tool itself aborts in many runs while it
# tears a session down (valgrind shows it reading routes that closing the session freed,
# in ARDOUR::IO::~IO and ARDOUR::Stripable::~Stripable), with Ardour's own LV2 instrument
# as well, so its exit status says nothing about the organ. This prints what happened.
#
#   tests/host/ardour/run.sh build/release/src/VelmoraOrgan_artefacts/Release/LV2 build/release/tools/velmora
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
lv2_dir="$(cd "${1:?LV2 folder}" && pwd)"
velmora="${2:?the velmora tool}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/home/.config/ardour7/scripts"
# The organ plays the demo library from its default sample folder in this home.
"$velmora" demo-library "$work/home/.config/Application Support/Orvane/Velmora Organ/Samples" >/dev/null
cp "$here/velmora_test_chord.lua" "$work/home/.config/ardour7/scripts/"
for mode in create reopen; do
  HOME="$work/home" SESSION_DIR="$work/session" ORGAN_URI=https://orvane.audio/plugins/velmora-organ \
    ORGAN_FORMAT=LV2 LV2_PATH="$lv2_dir" MODE=$mode timeout 120 ardour7-lua "$here/session.lua" >"$work/$mode.log" 2>&1
  echo "$mode: exit $?; $(grep -h 'session:' "$work/$mode.log")"
done
for wav in first second; do
  f="$work/session/exports/$wav.wav"
  if [ -f "$f" ]; then
    python3 - "$f" <<'PY'
import sys, wave, struct
w = wave.open(sys.argv[1]); n = w.getnframes(); data = w.readframes(n)
width = w.getsampwidth()
peak = max(abs(int.from_bytes(data[i:i + width], 'little', signed=True)) for i in range(0, len(data), width)) / float(1 << (8 * width - 1))
print(f"{sys.argv[1].rsplit('/', 1)[1]}: {n} frames, peak {peak:.3f}")
PY
  else
    echo "$wav.wav: missing"
  fi
done
