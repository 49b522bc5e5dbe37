#!/usr/bin/env bash
# Installs what is missing, builds the organ and starts the Standalone. When the default
# sample folder holds no WAV files yet, it is filled with the generated demo library first
# (a folder that already holds WAV files is never touched).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/env.sh

bash scripts/setup.sh --build-only
bash scripts/fetch-juce.sh

cmake --preset release
cmake --build --preset release --target VelmoraOrgan_Standalone velmora

velmora=build/release/tools/velmora
folder="$("$velmora" default-folder)"
if [ -z "$(find "$folder" -type f -iname '*.wav' -print -quit 2>/dev/null)" ]; then
  echo "run: writing the demo sample library into $folder"
  "$velmora" demo-library "$folder" >/dev/null
fi

exec "build/release/src/VelmoraOrgan_artefacts/Release/Standalone/Velmora Organ" "$@"
