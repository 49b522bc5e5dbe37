#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test: the include-direction
# and formatting checks, the release build (plug-ins, tool, unit tests, hosting tests, the editor in the
# real web view, benchmarks smoke run), the control page's tests (node and Chromium), the
# unit tests again under AddressSanitizer + UndefinedBehaviorSanitizer, the plug-ins built
# with AddressSanitizer in JUCE's hosting, and the
# tests that cross threads under ThreadSanitizer. The sanitizer builds compile only the
# project's own code: the JUCE modules come from ccache, built by the release stage.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/env.sh

bash scripts/setup.sh
bash scripts/fetch-juce.sh
bash scripts/check-layers.sh
bash scripts/check-format.sh

cmake --preset release
cmake --build --preset release
ctest --preset release

# The control page the plug-in embeds: its model under node, the page in headless Chromium.
mkdir -p build/page
build/release/tools/velmora page build/page/shipped.html
bash scripts/test-page.sh build/page/shipped.html

cmake --preset asan
cmake --build --preset asan
ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 ctest --preset asan

# The plug-ins themselves built with AddressSanitizer, loaded into JUCE's hosting as a host
# loads them: the hosting tests and the validator run against them. Not the memory test:
# AddressSanitizer keeps freed memory in quarantine and adds its own, so the process's
# growth says nothing about sharing there (the release stage runs it).
cmake --build --preset asan --target VelmoraOrgan_VST3 VelmoraOrgan_LV2
asan_plugins=build/asan/src/VelmoraOrgan_artefacts/Release
VELMORA_HOST_VST3="$PWD/$asan_plugins/VST3/Velmora Organ.vst3" VELMORA_HOST_LV2="$PWD/$asan_plugins/LV2/Velmora Organ.lv2" \
  LD_PRELOAD="$(readlink -f "$(gcc -print-file-name=libasan.so)")" ASAN_OPTIONS=detect_leaks=0 \
  build/release/tests/host/velmora_hosttest --gtest_filter='-*EveryBlockSize*:*SixteenInstancesShareOneLibrary*'

cmake --preset tsan
cmake --build --preset tsan
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" ctest --preset tsan \
  -R "UiConfigHandOver|LibraryCacheTest|LibrarySwitch|ParamQueue|FolderStatus|Stress"
