#!/usr/bin/env bash
# Fetches the JUCE 8 source tree from Debian trixie's source package into
# third_party/juce (ignored by git). Pinned to 8.0.6+ds-2; falls back to the
# newest 8.0.x trixie offers. The system's apt sources are not touched.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
dest="${1:-$root/third_party/juce}"
pin="8.0.6+ds-2"

# The web view loads WebKitGTK, GTK and GLib at run time by their unversioned names
# ("libwebkit2gtk-4.1.so"), which only the -dev packages provide. Users install just the
# runtime libraries, so the tree is patched to load them by their sonames. Idempotent.
patch_webkit_names() {
  local file="$1/modules/juce_gui_extra/native/juce_WebBrowserComponent_linux.cpp"
  [ -f "$file" ] || return 0
  sed -i -e 's/"libgtk-3\.so"/"libgtk-3.so.0"/' -e 's/"libglib-2\.0\.so"/"libglib-2.0.so.0"/' \
    -e 's/"libwebkit2gtk-4\.1\.so"/"libwebkit2gtk-4.1.so.0"/' \
    -e 's/"libjavascriptcoregtk-4\.1\.so"/"libjavascriptcoregtk-4.1.so.0"/' \
    -e 's/"libsoup-3\.0\.so"/"libsoup-3.0.so.0"/' \
    -e 's/"libwebkit2gtk-4\.0\.so"/"libwebkit2gtk-4.0.so.37"/' \
    -e 's/"libjavascriptcoregtk-4\.0\.so"/"libjavascriptcoregtk-4.0.so.18"/' \
    -e 's/"libsoup-2\.4\.so"/"libsoup-2.4.so.1"/' "$file"
}

# The LV2 description names the maintainer's mailbox even when the plug-in has no e-mail
# address, as an empty IRI ("foaf:mbox <>") that strict readers reject: the line goes.
patch_lv2_mailbox() {
  local file="$1/modules/juce_audio_plugin_client/juce_audio_plugin_client_LV2.cpp"
  [ -f "$file" ] || return 0
  sed -i '/"\\t\\tfoaf:mbox </d' "$file"
}

if [ -f "$dest/CMakeLists.txt" ] && [ -d "$dest/modules/juce_core" ]; then
  patch_webkit_names "$dest"
  patch_lv2_mailbox "$dest"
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
patch_webkit_names "$dest.tmp"
patch_lv2_mailbox "$dest.tmp"
rm -rf "$dest"
mv "$dest.tmp" "$dest"
echo "fetch-juce: JUCE $version in $dest"
