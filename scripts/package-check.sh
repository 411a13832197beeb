#!/usr/bin/env bash
# Builds the .deb from a configured build folder and checks that it holds the program, the desktop
# entry, the icons and the metainfo file, all named by the one application id, and that the desktop
# entry and the metainfo pass their validators.
set -euo pipefail
build="${1:-build}"
cd "$(dirname "$0")/.."
app_id=org.corvane.Corvane
out="$build/package"
rm -rf "$out"
cpack --config "$build/CPackConfig.cmake" -B "$out" >/dev/null
deb=$(ls "$out"/*.deb)
echo "package: $deb"
listing=$(dpkg-deb -c "$deb")
for want in ./usr/bin/varnel_gui ./usr/share/applications/$app_id.desktop \
            ./usr/share/icons/hicolor/32x32/apps/$app_id.png \
            ./usr/share/icons/hicolor/128x128/apps/$app_id.png \
            ./usr/share/icons/hicolor/256x256/apps/$app_id.png \
            ./usr/share/metainfo/$app_id.metainfo.xml; do
  grep -q " ${want}\$" <<<"$listing" || { echo "missing from the package: $want" >&2; exit 1; }
done
depends=$(dpkg-deb -f "$deb" Depends)
for lib in libwebkit2gtk-4.1 libgtk-3 libspdlog; do
  grep -q "$lib" <<<"$depends" || { echo "dependency not declared: $lib" >&2; exit 1; }
done

# The files as installed: the validators clean, and the id the same everywhere.
root="$out/root"
dpkg-deb -x "$deb" "$root"
desktop="$root/usr/share/applications/$app_id.desktop"
metainfo="$root/usr/share/metainfo/$app_id.metainfo.xml"
desktop-file-validate "$desktop" || { echo "desktop-file-validate failed" >&2; exit 1; }
appstreamcli validate --no-net "$metainfo" || { echo "appstreamcli validate failed" >&2; exit 1; }
for key in Icon StartupWMClass; do
  grep -qx "$key=$app_id" "$desktop" || { echo "$key is not $app_id in the desktop entry" >&2; exit 1; }
done
grep -q "<id>$app_id</id>" "$metainfo" || { echo "the metainfo id is not $app_id" >&2; exit 1; }
grep -q "<launchable type=\"desktop-id\">$app_id.desktop</launchable>" "$metainfo" ||
  { echo "the metainfo does not launch $app_id.desktop" >&2; exit 1; }
echo "package check passed: program, desktop entry, icons and metainfo present as $app_id;" \
     "validators clean; depends: $depends"
