#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test: the include-direction
# check, the release build (plug-ins, tool, unit tests, hosting tests, the editor in the
# real web view, benchmarks smoke run), the control page's tests (node and Chromium), the
# unit tests again under AddressSanitizer + UndefinedBehaviorSanitizer, and the
# tests that cross threads under ThreadSanitizer. The sanitizer builds compile only the
# project's own code: the JUCE modules come from ccache, built by the release stage.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/env.sh

bash scripts/setup.sh
bash scripts/fetch-juce.sh
bash scripts/check-layers.sh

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

cmake --preset tsan
cmake --build --preset tsan
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" ctest --preset tsan \
  -R "UiConfigHandOver|LibraryCacheTest|LibrarySwitch|ParamQueue|FolderStatus|Stress"
