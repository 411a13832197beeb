#!/usr/bin/env bash
# Builds the .deb from a configured build folder and checks that it holds the program, the desktop
# entry, the icons and the metainfo file.
set -euo pipefail
build="${1:-build}"
cd "$(dirname "$0")/.."
out="$build/package"
rm -rf "$out"
cpack --config "$build/CPackConfig.cmake" -B "$out" >/dev/null
deb=$(ls "$out"/*.deb)
echo "package: $deb"
listing=$(dpkg-deb -c "$deb")
for want in ./usr/bin/varnel_gui ./usr/share/applications/corvane.desktop \
            ./usr/share/icons/hicolor/32x32/apps/corvane.png \
            ./usr/share/icons/hicolor/128x128/apps/corvane.png \
            ./usr/share/icons/hicolor/256x256/apps/corvane.png \
            ./usr/share/metainfo/corvane.metainfo.xml; do
  grep -q " ${want}\$" <<<"$listing" || { echo "missing from the package: $want" >&2; exit 1; }
done
depends=$(dpkg-deb -f "$deb" Depends)
for lib in libwebkit2gtk-4.1 libgtk-3 libspdlog; do
  grep -q "$lib" <<<"$depends" || { echo "dependency not declared: $lib" >&2; exit 1; }
done
echo "package check passed: program, desktop entry, icons and metainfo present; depends: $depends"
