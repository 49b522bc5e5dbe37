#!/usr/bin/env bash
# Fails when a C++ file the repository tracks differs from what clang-format makes of it
# (the style is .clang-format at the top). Mend with: clang-format -i FILE...
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -t files < <(git ls-files '*.cpp' '*.h')
if clang-format --dry-run -Werror "${files[@]}"; then
  echo "check-format: ${#files[@]} files as clang-format makes them"
else
  echo "check-format: the files above are not formatted" >&2
  exit 1
fi
