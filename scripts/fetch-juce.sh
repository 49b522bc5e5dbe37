#!/usr/bin/env bash
# Fetches the JUCE 8 source tree from Debian trixie's source package into
# third_party/juce (ignored by git). Pinned to 8.0.6+ds-2; falls back to the
# newest 8.0.x trixie offers. The system's apt sources are not touched.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
dest="${1:-$root/third_party/juce}"
pin="8.0.6+ds-2"

if [ -f "$dest/CMakeLists.txt" ] && [ -d "$dest/modules/juce_core" ]; then
  exit 0
fi

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/lists/partial" "$work/cache/archives/partial" "$work/src"
cat > "$work/trixie.sources" <<SRC
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: trixie
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SRC

apt_opts=(-o "Dir::Etc::sourcelist=$work/trixie.sources" -o Dir::Etc::sourceparts=/dev/null
  -o "Dir::State::Lists=$work/lists" -o "Dir::Cache=$work/cache" -o APT::Sandbox::User=root)

echo "fetch-juce: updating trixie source index"
apt-get "${apt_opts[@]}" -qq update

version="$pin"
available="$(apt-cache "${apt_opts[@]}" showsrc juce 2>/dev/null | awk '/^Version:/{print $2}' | sort -V)"
if ! grep -qxF "$pin" <<<"$available"; then
  version="$(grep -E '^8\.0\.' <<<"$available" | tail -n 1 || true)"
  if [ -z "$version" ]; then
    echo "fetch-juce: no JUCE 8.0.x source package in trixie" >&2
    exit 1
  fi
  echo "fetch-juce: $pin is gone, using $version"
fi

cd "$work/src"
apt-get "${apt_opts[@]}" -qq source --download-only "juce=$version"
dpkg-source --no-check -x ./*.dsc tree >/dev/null 2>&1

rm -rf "$dest.tmp"
mkdir -p "$dest.tmp"
cp -a tree/CMakeLists.txt tree/modules "$dest.tmp/"
mkdir -p "$dest.tmp/extras"
cp -a tree/extras/Build "$dest.tmp/extras/"
[ -f tree/LICENSE.md ] && cp tree/LICENSE.md "$dest.tmp/"
echo "$version" > "$dest.tmp/DEBIAN_VERSION"
rm -rf "$dest"
mv "$dest.tmp" "$dest"
echo "fetch-juce: JUCE $version in $dest"
