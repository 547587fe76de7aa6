#!/usr/bin/env bash
# Starts Zephrane from its Windows zip as a user would: the zip unpacked into
# an empty folder, run by a fresh Wine prefix that holds no Qt and no MinGW, on
# an X server of its own (Xvfb) with Qt's windows platform plugin. Passes when
# the window titled as on Linux appears, a window manager's close request
# (WM_DELETE_WINDOW) closes it, and the process then ends with status 0; its
# manifest must declare it long-path aware. A DLL or plugin the zip lacks
# keeps the window from ever appearing. Then its zephrane-cli.exe, started
# with no display, must print its help and convert an empty folder (the tool
# check finding the tools), with status 0 each time.
#
# The fake ffmpeg and ffprobe of the Windows test build are on the search
# path, so the start-up tool check finds its tools and no error dialog comes
# first; they are programs with no DLLs of their own.
#
# Usage: scripts/windows-zip-test.sh [ZIP]   (default dist/zephrane-windows-x64.zip)
# Needs: wine, xvfb, python3-xlib, unzip (scripts/setup.sh windows) and the
# fake tools of build/windows.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
zip=$(realpath "${1:-dist/zephrane-windows-x64.zip}")
title="Zephrane - H.265/MKV Converter"
tools="$root/build/windows/tests/tools"
for tool in fake_ffmpeg/ffmpeg.exe fake_ffprobe/ffprobe.exe; do
  [[ -f "$tools/$tool" ]] || { echo "no $tools/$tool: build the windows preset first" >&2; exit 1; }
done

work=$(mktemp -d /tmp/zephrane-zip-test.XXXXXX)
mkdir -p "$work/app" "$work/home" "$work/wine-prefix"
unzip -q "$zip" -d "$work/app"
exe=$(find "$work/app" -name zephrane.exe -print -quit)
[[ -n "$exe" ]] || { echo "the zip holds no zephrane.exe" >&2; exit 1; }
# Its manifest, a resource kept as plain text, declares it long-path aware.
grep -aq '<ws2:longPathAware>true</ws2:longPathAware>' "$exe" \
  || { echo "zephrane.exe carries no long-path-aware manifest" >&2; exit 1; }

export WINEPREFIX="$work/wine-prefix" WINEARCH=win64 HOME="$work/home" WINEDEBUG=-all LC_ALL=C.UTF-8
export WINEDLLOVERRIDES="winemenubuilder.exe=d;mscoree=;mshtml="
# Wine adds these folders to the search path of the programs it starts.
export WINEPATH="Z:$tools/fake_ffmpeg;Z:$tools/fake_ffprobe"
# As on a user's machine: Qt picks its windows platform plugin itself.
unset QT_QPA_PLATFORM QT_PLUGIN_PATH

xvfb= program=
finish() {
  local status=$?
  [[ -z "$program" ]] || kill -KILL "$program" 2>/dev/null || true
  wineserver -k >/dev/null 2>&1 || true
  [[ -z "$xvfb" ]] || kill "$xvfb" 2>/dev/null || true
  if [[ $status == 0 ]]; then
    rm -rf "$work"
  else
    echo "kept for a look: $work" >&2
    tail -n 30 "$work/zephrane.log" >&2 2>/dev/null || true
  fi
}
trap finish EXIT

# Xvfb picks a free display itself and writes its number once it is ready.
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb=$!
for _ in $(seq 300); do [[ -s "$work/display" ]] && break; sleep 0.1; done
[[ -s "$work/display" ]] || { echo "Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$(head -n1 "$work/display")"

started=$SECONDS
wineserver -p
if ! timeout 300 wine wineboot -i >"$work/wineboot.log" 2>&1; then
  cat "$work/wineboot.log" >&2
  echo "wineboot failed" >&2
  exit 1
fi
echo "fresh Wine prefix ready in $((SECONDS - started)) s"
started=$SECONDS

(cd "$(dirname "$exe")" && exec wine zephrane.exe) >"$work/zephrane.log" 2>&1 &
program=$!
if ! /usr/bin/python3 scripts/close_window.py --timeout 180 --pid "$program" "$title"; then
  echo "FAIL: no window titled \"$title\" appeared" >&2
  exit 1
fi
echo "window appeared $((SECONDS - started)) s after the start; close requested"
deadline=$((SECONDS + 60))
while kill -0 "$program" 2>/dev/null && [[ $(ps -o stat= -p "$program") != Z* ]]; do
  if ((SECONDS > deadline)); then
    echo "FAIL: the program did not end within 60 s of the close request" >&2
    exit 1
  fi
  sleep 0.2
done
status=0
wait "$program" || status=$?
program=
if [[ $status != 0 ]]; then
  echo "FAIL: the program ended with status $status" >&2
  exit 1
fi
[[ -f "$(dirname "$exe")/zephrane.lock" ]] || { echo "FAIL: no zephrane.lock beside the exe" >&2; exit 1; }
echo "PASS: the zip's zephrane.exe opened its window and closed on request"

cli=$(dirname "$exe")/zephrane-cli.exe
[[ -f "$cli" ]] || { echo "FAIL: the zip holds no zephrane-cli.exe" >&2; exit 1; }
grep -aq '<ws2:longPathAware>true</ws2:longPathAware>' "$cli" \
  || { echo "FAIL: zephrane-cli.exe carries no long-path-aware manifest" >&2; exit 1; }
mkdir -p "$work/empty"
if ! (unset DISPLAY; cd "$(dirname "$cli")" && timeout 120 wine zephrane-cli.exe --help) >"$work/cli-help.log" 2>&1 \
    || ! grep -q -- '--files-from FILE' "$work/cli-help.log"; then
  cat "$work/cli-help.log" >&2
  echo "FAIL: zephrane-cli.exe --help" >&2
  exit 1
fi
if ! (unset DISPLAY; cd "$(dirname "$cli")" && timeout 120 wine zephrane-cli.exe --log "Z:$work/cli.log" "Z:$work/empty") \
    >"$work/cli-run.log" 2>&1 || ! grep -q 'Total: 0 | Encoded: 0' "$work/cli-run.log"; then
  cat "$work/cli-run.log" >&2
  echo "FAIL: zephrane-cli.exe over an empty folder" >&2
  exit 1
fi
echo "PASS: the zip's zephrane-cli.exe printed its help and ran a batch without a display"
