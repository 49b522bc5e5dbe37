#!/usr/bin/env bash
# lv2info reads the built LV2 bundle: an instrument with a stereo output and MIDI ports,
# described without empty IRIs ("<>", which strict readers reject).
set -euo pipefail
lv2info="$1"; dir="$2"; uri="$3"
out="$(LV2_PATH="$dir" "$lv2info" "$uri")"
echo "$out" | head -n 40
grep -q "Name: *Velmora Organ" <<<"$out"
grep -q "Required Features" <<<"$out"
[ "$(grep -c "http://lv2plug.in/ns/lv2core#AudioPort" <<<"$out")" -ge 2 ]
grep -q "http://lv2plug.in/ns/ext/atom#AtomPort" <<<"$out"
if grep -n "<>" "$dir"/*.ttl; then
  echo "the description holds an empty IRI"; exit 1
fi
echo "lv2info: ok"
