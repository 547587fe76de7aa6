#!/usr/bin/env bash
# Builds Qt (qtbase: Core, Gui, Widgets, Test and the windows and offscreen
# platform plugins) for 64-bit Windows with MinGW-w64, from Debian's own
# source package of the host's Qt version, and installs it into a cache folder
# outside the work tree. A later call finds it there and does nothing. Debian
# ships no Qt for MinGW; its source package cross-builds with the host's Qt
# tools (moc, rcc, uic) as the host Qt.
#
# Prints the install prefix on its last line of standard output.
# Cache: $ZEPHRANE_CACHE, else $XDG_CACHE_HOME/zephrane, else ~/.cache/zephrane.
# Needs: the packages `scripts/setup.sh windows` installs, and root (or sudo)
# the first time, to add the archive's source entries to apt.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

version=$(dpkg-query -W -f='${Version}' qt6-base-dev)
cache=${ZEPHRANE_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/zephrane}

# Only what the program and its tests use: no OpenGL, network, SQL, XML,
# D-Bus (the Windows keep-awake asks the system directly) or print support.
# Tablet events need the wintab headers that Debian's source leaves out.
options=(-release -shared -nomake examples -nomake tests -no-pkg-config
  -no-opengl -no-feature-vulkan -no-dbus -no-icu -no-zstd
  -no-feature-sql -no-feature-network -no-feature-printsupport
  -no-feature-concurrent -no-feature-xml -no-feature-androiddeployqt
  -no-feature-tabletevent -no-feature-direct2d
  -qt-zlib -qt-libpng -no-libjpeg -no-gif -qt-pcre -qt-harfbuzz -qt-freetype
  -qt-doubleconversion)

# Raise this when the steps below change what gets built.
recipe=1
# The key changes with the source version, the options, the recipe and the
# toolchain file, so a change to any of them builds anew.
key=$( { echo "$version $recipe"; printf '%s\n' "${options[@]}"; cat "$root/cmake/mingw-w64-x86_64-qt.cmake"; } \
       | sha256sum | cut -c1-12)
prefix="$cache/qt6-mingw-${version//[^A-Za-z0-9.]/_}-$key"
if [[ -f "$prefix/.complete" ]]; then
  echo "$prefix"
  exit 0
fi

# One build at a time: a second call (a test run in another checkout) waits
# for the first to finish and then uses its Qt, instead of wiping its work
# folder.
mkdir -p "$cache"
exec 9>"$cache/build-$key.lock"
flock 9
if [[ -f "$prefix/.complete" ]]; then
  echo "$prefix"
  exit 0
fi

as_root=()
[[ $(id -u) -eq 0 ]] || as_root=(sudo)

work="$cache/work-$key"
rm -rf "$work"
mkdir -p "$work"
cd "$work"

# apt-get source needs the archive's source entries. Where there are none,
# add them beside the binary entries they mirror: every deb822 entry of the
# Debian archive gets a twin of type deb-src. No address is written here; they
# are taken from the machine's own entries.
if ! apt-get source --download-only "qt6-base=$version" >/dev/null 2>&1; then
  list=/etc/apt/sources.list.d/zephrane-deb-src.sources
  shopt -s nullglob
  for f in /etc/apt/sources.list.d/*.sources; do
    [[ "$f" == "$list" ]] && continue
    grep -q 'debian-archive-keyring' "$f" || continue
    sed -e 's/^Types:.*/Types: deb-src/' "$f"
    echo
  done | "${as_root[@]}" tee "$list" >/dev/null
  # One-line entries of the classic sources.list.
  if [[ -f /etc/apt/sources.list ]]; then
    sed -n 's/^deb \(.*debian.*\)/deb-src \1/p' /etc/apt/sources.list \
      | "${as_root[@]}" tee /etc/apt/sources.list.d/zephrane-deb-src.list >/dev/null
  fi
  "${as_root[@]}" apt-get update -qq
  rm -rf "$work"/*
fi
apt-get source -qq "qt6-base=$version" >/dev/null
src=$(find "$work" -maxdepth 1 -mindepth 1 -type d -name 'qt6-base-*' | head -1)

# Without direct2d, qwindows.dll would still reference the DirectWrite font
# database that is compiled only with it; use it only where both are on.
integration="$src/src/plugins/platforms/windows/qwindowsintegration.cpp"
sed -i 's/^#if QT_CONFIG(directwrite3)$/#if QT_CONFIG(directwrite3) \&\& QT_CONFIG(direct2d)/' "$integration"
grep -q 'QT_CONFIG(directwrite3) && QT_CONFIG(direct2d)' "$integration"

mkdir -p "$work/build"
cd "$work/build"
echo "Configuring Qt $version for Windows in $work/build" >&2
"$src/configure" -prefix "$prefix" "${options[@]}" \
  -qt-host-path /usr -xplatform win32-g++ -- -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64-qt.cmake" \
  -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake >"$work/configure.log" 2>&1 \
  || { tail -50 "$work/configure.log" >&2; exit 1; }
echo "Building Qt for Windows (the first time only; about 65 CPU-minutes)" >&2
cmake --build . --parallel "$(nproc)" >"$work/build.log" 2>&1 \
  || { tail -50 "$work/build.log" >&2; exit 1; }
cmake --install . >"$work/install.log" 2>&1 \
  || { tail -50 "$work/install.log" >&2; exit 1; }
touch "$prefix/.complete"
cd /
rm -rf "$work"
echo "$prefix"
