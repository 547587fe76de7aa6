#!/usr/bin/env bash
# Builds the whole program and every test program for 64-bit Windows with
# MinGW-w64 against Qt built for Windows, runs the tests under Wine through
# ctest (the window's tests on Qt's offscreen platform; a focused set of the
# engine's tests also with the real Windows ffmpeg.exe and ffprobe.exe, see
# scripts/fetch-windows-ffmpeg.sh), then packs the zip
# and starts zephrane.exe from it in a fresh Wine prefix on Xvfb
# (scripts/windows-zip-test.sh).
# Needs the packages `scripts/setup.sh windows` installs and the Qt it builds.
# Usage: scripts/windows-test.sh [extra ctest arguments, e.g. -R model_tests]
#   With ctest arguments, only those tests run: no zip.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
jobs=$(nproc)
# The Qt cache lives under the user's home; Wine gets a home of its own below.
user_home=$HOME

# Prints the prefix at once where Qt is built already.
ZEPHRANE_QT_PREFIX=$(scripts/build-qt-windows.sh | tail -n1)
export ZEPHRANE_QT_PREFIX
# A real Windows ffmpeg.exe and ffprobe.exe for the engine's real-tool tests
# (fetched once into the cache).
windows_ffmpeg=$(scripts/fetch-windows-ffmpeg.sh | tail -n1)
cmake --preset windows -DZEPHRANE_WERROR=ON -DZEPHRANE_WINDOWS_FFMPEG_DIR="$windows_ffmpeg" >/dev/null
cmake --build --preset windows -j "$jobs"

# A Wine prefix of our own in the build folder, so nothing in the user's home
# is touched and a stale prefix is thrown away with the build folder.
export WINEPREFIX="$root/build/wine-prefix"
export WINEARCH=win64
export HOME="$root/build/wine-home"
export WINEDEBUG=-all
# No desktop menu entries, and no offer to download Mono or Gecko.
export WINEDLLOVERRIDES="winemenubuilder.exe=d;mscoree=;mshtml="
# Wine runs headless: without a display it uses its null driver, so the result
# is the same on a desktop and on CI.
unset DISPLAY WAYLAND_DISPLAY
# Wine turns Windows file names into Unix ones with the locale's character
# set; under the C locale (the default in many CI containers) a name such as
# "Vidéos" cannot be created at all. Linux file names are UTF-8.
export LC_ALL=C.UTF-8
mkdir -p "$HOME" "$WINEPREFIX"

trap 'wineserver -k >/dev/null 2>&1 || true' EXIT
# One persistent server for all tests: a test that has to start Wine's
# services on its own first run stalls, and start-up per test costs time. It
# fails when a server for this prefix already runs, which serves as well.
wineserver -p || true
started=$SECONDS
# Wine's first-run chatter (no 32-bit loader, no display) is kept out of the
# log unless the set-up fails.
if ! timeout 300 wine wineboot -i >"$root/build/wine-boot.log" 2>&1; then
  cat "$root/build/wine-boot.log" >&2
  echo "wineboot failed" >&2
  exit 1
fi
echo "Wine prefix ready in $((SECONDS - started)) s: $WINEPREFIX"

ctest --test-dir build/windows --output-on-failure --no-tests=error -j "$jobs" "$@"
[[ $# -eq 0 ]] || exit 0
wineserver -k >/dev/null 2>&1 || true

HOME=$user_home scripts/package-windows.sh
scripts/windows-zip-test.sh dist/zephrane-windows-x64.zip
