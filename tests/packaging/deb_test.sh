#!/usr/bin/env bash
# Builds the Debian package from a build tree and checks what it holds: the program, the application-menu entry,
# the icons (real PNGs of the sizes their folders name), the desktop module beside (not inside) the program, and
# the libraries it depends on.
# Usage: deb_test.sh <build dir> <ON|OFF: built with the desktop>. Exit 77 (skipped) without dpkg-deb.
set -euo pipefail
build=$1
desktop=$2
if ! command -v dpkg-deb >/dev/null || ! command -v dpkg-shlibdeps >/dev/null; then
  echo "skipped: dpkg-deb or dpkg-shlibdeps is not installed"
  exit 77
fi
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$out" >/dev/null
deb=$(ls "$out"/corvane_*.deb)
contents=$(dpkg-deb -c "$deb")
fail=0
expect() {
  if ! grep -Eq "$1" <<<"$2"; then
    echo "FAIL: $3"
    fail=1
  fi
}
expect ' \./usr/bin/corvane$' "$contents" "the program in /usr/bin"
expect ' \./usr/share/applications/corvane\.desktop$' "$contents" "the desktop entry"
for n in 16 32 48 128; do
  expect " \./usr/share/icons/hicolor/${n}x${n}/apps/corvane\.png$" "$contents" "the ${n}px icon"
done
if [[ "$desktop" == "ON" ]]; then
  expect ' \./usr/lib/corvane/libcorvane-desktop\.so$' "$contents" "the desktop module in the private library directory"
else
  if grep -q 'libcorvane-desktop' <<<"$contents"; then
    echo "FAIL: a build without the desktop ships a desktop module"
    fail=1
  fi
fi
dpkg-deb -x "$deb" "$out/root"
# The program itself never links the desktop libraries: a headless start must not load them.
needed=$(readelf -d "$out/root/usr/bin/corvane" | grep NEEDED)
if grep -Eq 'gtk|webkit|appindicator|gdk' <<<"$needed"; then
  echo "FAIL: the program links the desktop libraries itself:"
  echo "$needed"
  fail=1
fi
entry=$(cat "$out/root/usr/share/applications/corvane.desktop")
expect '^Exec=corvane$' "$entry" "the entry starts the program from PATH"
expect '^Icon=corvane$' "$entry" "the entry names the icon"
for n in 16 32 48 128; do
  header=$(od -An -tx1 -N24 "$out/root/usr/share/icons/hicolor/${n}x${n}/apps/corvane.png" | tr -d ' \n')
  printf -v size '%08x' "$n"
  expect "^89504e470d0a1a0a0000000d49484452${size}${size}$" "$header" "the ${n}px icon is a ${n}x${n} PNG"
done
depends=$(dpkg-deb -f "$deb" Depends)
expect 'libcurl4' "$depends" "depends on libcurl"
if [[ "$desktop" == "ON" ]]; then
  expect 'libwebkit2gtk-4\.1-0' "$depends" "depends on WebKitGTK"
  expect 'libayatana-appindicator3-1' "$depends" "depends on the AppIndicator library"
fi
if ((fail)); then
  dpkg-deb -c "$deb"
  echo "Depends: $depends"
  exit 1
fi
echo "ok: $(basename "$deb")"
