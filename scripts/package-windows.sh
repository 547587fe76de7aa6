#!/usr/bin/env bash
# Makes dist/zephrane-windows-x64.zip: a folder a Windows user unpacks anywhere
# and starts zephrane.exe from. It holds the program, its command-line twin
# zephrane-cli.exe (a console program that carries its C++ runtime inside
# itself and needs no Qt), every DLL the window needs that
# Windows does not have (Qt's and MinGW's runtime, stripped), Qt's platform
# plugin, the README with the documents it links (docs/) and the licence
# notices of what is shipped. The settings and history files are written
# beside zephrane.exe, as on Linux, so the folder must be one the user may
# write to.
#
# Installs what is missing, builds Qt for Windows the first time (see
# scripts/build-qt-windows.sh) and the program, then packs.
# Usage: scripts/package-windows.sh
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
name=zephrane-windows-x64
triple=x86_64-w64-mingw32

scripts/setup.sh windows >/dev/null
qt=$(scripts/build-qt-windows.sh | tail -n1)
ZEPHRANE_QT_PREFIX=$qt cmake --preset windows -DZEPHRANE_WERROR=ON >/dev/null
cmake --build --preset windows -j "$(nproc)" --target zephrane zephrane-cli
exe=build/windows/src/app/zephrane.exe
cli=build/windows/src/app/zephrane-cli.exe

# Where the DLLs we ship come from: Qt's, and the MinGW runtime's, whichever
# folders the compiler takes them from.
dll_dirs=("$qt/bin")
for dll in libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll; do
  file=$($triple-g++-posix -print-file-name=$dll)
  [[ -f "$file" ]] || { echo "$triple-g++-posix knows no $dll" >&2; exit 1; }
  dll_dirs+=("$(dirname "$(realpath "$file")")")
done
# What Windows itself has: every DLL Wine provides as a system one, and the
# API sets (api-ms-win-*, ext-ms-win-*), names the system maps to its own
# DLLs. An import found in neither place would make the program fail to
# start on a user's machine, so it stops the packing here.
wine_dlls=/usr/lib/x86_64-linux-gnu/wine/x86_64-windows

stage=build/windows/package
rm -rf "$stage"
mkdir -p "$stage/$name/platforms" "$stage/$name/licenses" dist
out="$stage/$name"

# The platform plugin is loaded by Qt at start, not imported, so it is named
# here; Qt looks for it in "platforms" beside the executable. No style plugin:
# the program draws with Fusion, which is built into Qt's Widgets library.
cp "$exe" "$out/zephrane.exe"
cp "$cli" "$out/zephrane-cli.exe"
cp "$qt/plugins/platforms/qwindows.dll" "$out/platforms/"

# Follows the import tables, from the programs and the plugin down, and copies
# every DLL found in our folders beside the program.
declare -A seen=()
queue=("$out/zephrane.exe" "$out/zephrane-cli.exe" "$out/platforms/qwindows.dll")
while [[ ${#queue[@]} -gt 0 ]]; do
  binary=${queue[0]}
  queue=("${queue[@]:1}")
  while read -r import; do
    key=${import,,}
    [[ -n "${seen[$key]:-}" ]] && continue
    seen[$key]=1
    found=
    for dir in "${dll_dirs[@]}"; do
      found=$(find "$dir" -maxdepth 1 -iname "$import" -print -quit)
      [[ -n "$found" ]] && break
    done
    if [[ -n "$found" ]]; then
      cp "$found" "$out/"
      queue+=("$out/$(basename "$found")")
    elif [[ ! -e "$wine_dlls/$key" && $key != api-ms-win-* && $key != ext-ms-win-* ]]; then
      echo "$(basename "$binary") imports $import, which is neither Qt's, MinGW's nor the system's" >&2
      exit 1
    fi
  done < <($triple-objdump -p "$binary" | sed -n 's/^[[:space:]]*DLL Name: //p')
done
$triple-strip --strip-unneeded "$out"/*.exe "$out"/*.dll "$out"/platforms/*.dll

cp README.md "$out/README.md"
cp -r docs "$out/docs"
cp docs/cli.md "$out/zephrane-cli.md"
# Qt is used under the LGPL 3, as DLLs a user may replace with their own
# build; the LGPL is the GPL 3 with extra permissions, so both texts go along.
# Debian's copyright file of the Qt source lists every part of it with its
# licence (the bundled zlib, libpng, PCRE2, HarfBuzz, FreeType and
# double-conversion included).
qt_version=$(dpkg-query -W -f='${Version}' qt6-base-dev)
cp /usr/share/common-licenses/LGPL-3 "$out/licenses/LGPL-3.txt"
cp /usr/share/common-licenses/GPL-3 "$out/licenses/GPL-3.txt"
cp /usr/share/doc/libqt6core6/copyright "$out/licenses/Qt-copyright.txt"
cp /usr/share/doc/mingw-w64-x86-64-dev/copyright "$out/licenses/MinGW-w64-copyright.txt"
cp /usr/share/doc/gcc-mingw-w64-x86-64-posix-runtime/copyright "$out/licenses/GCC-runtime-copyright.txt"
cat >"$out/licenses/README.txt" <<EOF
Zephrane for Windows ships these libraries beside zephrane.exe:

- Qt ${qt_version%%+*} (Qt6Core.dll, Qt6Gui.dll, Qt6Widgets.dll, platforms/qwindows.dll),
  under the GNU Lesser General Public License version 3 (LGPL-3.txt, which
  adds its permissions to GPL-3.txt). Copyright (C) The Qt Company Ltd. and
  other contributors; Qt-copyright.txt lists every part of it and its licence.
  You may replace these DLLs with your own build of the same Qt version.
  They were built from Debian's source package qt6-base, version $qt_version
  ("apt-get source qt6-base=$qt_version" on Debian 12), with one change: in
  src/plugins/platforms/windows/qwindowsintegration.cpp, the two lines
  "#if QT_CONFIG(directwrite3)" read "#if QT_CONFIG(directwrite3) && QT_CONFIG(direct2d)",
  as Qt was configured without Direct2D. The build steps and configure options
  are in Zephrane's source, scripts/build-qt-windows.sh.
- The MinGW-w64 runtime: libstdc++-6.dll and libgcc_s_seh-1.dll (GCC's
  runtime library, GPL 3 with the GCC Runtime Library Exception;
  GCC-runtime-copyright.txt) and libwinpthread-1.dll (MinGW-w64's winpthreads,
  under the licence in MinGW-w64-copyright.txt).
EOF

rm -f "dist/$name.zip"
(cd "$stage" && zip -q -r -X "$root/dist/$name.zip" "$name")
echo "$root/dist/$name.zip"
