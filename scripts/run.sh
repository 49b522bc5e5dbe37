#!/usr/bin/env bash
# Installs what is missing, builds the organ and starts the Standalone.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/env.sh

bash scripts/setup.sh --build-only
bash scripts/fetch-juce.sh

cmake --preset release
cmake --build --preset release --target VelmoraOrgan_Standalone velmora

exec "build/release/src/VelmoraOrgan_artefacts/Release/Standalone/Velmora Organ" "$@"
