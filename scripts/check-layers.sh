#!/usr/bin/env bash
# Fails when a source file includes a folder above its own. The floors, from the ground up:
#   library, dsp  ->  engine  ->  fx  ->  processor  ->  editor
# library and dsp are both ground floors and never include each other; engine may include
# library and dsp; fx only dsp; processor everything below it; editor everything.
set -euo pipefail
cd "$(dirname "$0")/.."

allowed() { # folder -> the folders its files may include
  case "$1" in
    library) echo "library" ;;
    dsp) echo "dsp" ;;
    engine) echo "engine library dsp" ;;
    fx) echo "fx dsp" ;;
    processor) echo "processor fx engine library dsp" ;;
    editor) echo "editor processor fx engine library dsp" ;;
    *) echo "" ;;
  esac
}

status=0
while IFS= read -r file; do
  floor="$(cut -d/ -f2 <<<"$file")"
  ok="$(allowed "$floor")"
  [ -n "$ok" ] || continue
  while IFS= read -r line; do
    target="$(sed -E 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"([^/"]+)\/.*/\1/' <<<"$line")"
    [ "$target" != "$line" ] || continue # an include without a folder: same folder
    if ! grep -qw -- "$target" <<<"$ok"; then
      echo "check-layers: $file includes \"$target/...\", which is above or beside $floor: $line" >&2
      status=1
    fi
  done < <(grep -E '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$file" || true)
done < <(find src -type f \( -name '*.h' -o -name '*.cpp' \) | sort)

if [ "$status" -eq 0 ]; then echo "check-layers: every include points down"; fi
exit "$status"
