#!/usr/bin/env bash
# Builds the control page into build/page/index.html and tests it: the node unit
# tests of its model, then the page itself in headless Chromium (Debian's chromium,
# driven by playwright-core; no browser is downloaded), then screenshots of the
# console at several window sizes under build/page/screenshots/.
#   scripts/test-page.sh [PAGE.html]
set -euo pipefail
cd "$(dirname "$0")/.."

export PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1
export CHROMIUM="${CHROMIUM:-/usr/bin/chromium}"
if [ ! -x "$CHROMIUM" ]; then
  echo "test-page: $CHROMIUM not found (Debian package: chromium)" >&2
  exit 1
fi

# node packages: reinstall only when node_modules does not match the lock file
packages_current() {
  node -e '
    const fs = require("fs");
    const want = JSON.parse(fs.readFileSync("package-lock.json", "utf8")).packages;
    const have = JSON.parse(fs.readFileSync("node_modules/.package-lock.json", "utf8")).packages;
    for (const [name, p] of Object.entries(want)) {
      if (name && (!have[name] || have[name].version !== p.version)) process.exit(1);
    }' 2>/dev/null
}
if packages_current; then
  echo "test-page: node packages current"
else
  npm ci --no-audit --no-fund --prefer-offline
fi

# The page under test: the file given (the test command passes the page the plug-in
# embeds, written by `velmora page`), else the page inlined from the sources here.
mkdir -p build/page
if [ -n "${1:-}" ]; then
  page="$(realpath "$1")"
else
  page="$PWD/build/page/index.html"
  cmake -DPAGE_DIR=src/page -DOUT="$page" -P cmake/InlinePage.cmake
fi
echo "test-page: $page, $(wc -c < "$page") bytes"

node --test tests/page/unit/
PAGE_FILE="$page" node --test tests/page/browser/
PAGE_FILE="$page" node tests/page/screenshots.mjs build/page/screenshots
