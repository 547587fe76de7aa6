#!/usr/bin/env bash
# Starts the program many times in a row on a bare X server (Xvfb) with a
# session bus and the desktop accessibility bus running, as a screen-reader
# user's desktop has them, and closes each run as a window manager would once
# its window has mapped. Any run that does not end with status 0 is reported,
# with a backtrace from its core dump.
#
# The program runs from a copy in a temporary folder, so its settings, history
# and log never land in the build or the home folder.
#
# Usage: scripts/start-close-loop.sh [-n COUNT] [-b PROGRAM] [-d DELAY] [-k] [-A]
#   -n COUNT    starts (default 100)
#   -b PROGRAM  the program to start (default build/default/src/app/zephrane)
#   -d DELAY    seconds between the window's mapping and the close (default 0)
#   -k          kill the program with SIGKILL instead of closing the window
#   -A          no accessibility bus (QT_LINUX_ACCESSIBILITY_ALWAYS_ON unset)
#   -s          a screen-reader-like client on the accessibility bus that asks
#               about every object that sends an event (scripts/atspi_listener.py)
#   -l N        N busy loops beside the program, as an encoder or a build makes
# Needs: xvfb, dbus, at-spi2-core, python3-xlib, python3-pyatspi, gdb
# (scripts/setup.sh desktop).
set -euo pipefail
cd "$(dirname "$0")/.."

count=100 program=build/default/src/app/zephrane delay=0 kill_it=0 a11y=1 reader=0 load=0
if [[ "${1:-}" == --inner ]]; then inner=1; shift; else inner=0; fi
while getopts "n:b:d:kAsl:" opt; do
  case "$opt" in
    n) count=$OPTARG ;; b) program=$OPTARG ;; d) delay=$OPTARG ;; k) kill_it=1 ;; A) a11y=0 ;;
    s) reader=1 ;; l) load=$OPTARG ;;
    *) sed -n '2,20p' "$0" >&2; exit 2 ;;
  esac
done
title="Zephrane - H.265/MKV Converter"
here=$(pwd)

if [[ $inner == 0 ]]; then
  work=$(mktemp -d /tmp/zephrane-starts.XXXXXX)
  mkdir -p "$work/app" "$work/home" "$work/runs"
  cp "$program" "$work/app/zephrane"
  # Xvfb picks a free display itself and writes its number once it is ready.
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
  xvfb=$!
  trap 'kill $xvfb 2>/dev/null || true' EXIT
  for _ in $(seq 200); do [[ -s "$work/display" ]] && break; sleep 0.1; done
  [[ -s "$work/display" ]] || { echo "Xvfb did not start" >&2; exit 1; }
  export DISPLAY=":$(head -n1 "$work/display")"
  echo "work folder: $work, display $DISPLAY"
  args=(-n "$count" -d "$delay" -l "$load")
  [[ $kill_it == 1 ]] && args+=(-k)
  [[ $a11y == 0 ]] && args+=(-A)
  [[ $reader == 1 ]] && args+=(-s)
  WORK="$work" dbus-run-session -- "$here/scripts/start-close-loop.sh" --inner "${args[@]}"
  exit $?
fi

# Inside the session bus.
export HOME="$WORK/home" XDG_RUNTIME_DIR="$WORK/home"
# Qt sends its messages (qFatal's too) to the journal when stderr is no
# terminal; each run's log should have them.
export QT_FORCE_STDERR_LOGGING=1
chmod 700 "$WORK/home"
helpers=()
trap '[[ ${#helpers[@]} -eq 0 ]] || kill "${helpers[@]}" 2>/dev/null || true' EXIT
if [[ $a11y == 1 ]]; then
  /usr/libexec/at-spi-bus-launcher --launch-immediately >"$WORK/at-spi.log" 2>&1 &
  helpers+=($!)
  export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
  sleep 1
  if [[ $reader == 1 ]]; then
    /usr/bin/python3 "$here/scripts/atspi_listener.py" >"$WORK/reader.log" 2>&1 &
    helpers+=($!)
    sleep 1
  fi
fi
for ((j = 0; j < load; ++j)); do
  (while :; do :; done) &
  helpers+=($!)
done

# Waits up to $2 seconds for process $1 to end.
ends_within() {
  local deadline=$((SECONDS + $2))
  while kill -0 "$1" 2>/dev/null && [[ $(ps -o stat= -p "$1") != Z* ]]; do
    ((SECONDS < deadline)) || return 1
    sleep 0.1
  done
}

ulimit -c unlimited
failures=0 ignored=0
for ((i = 1; i <= count; ++i)); do
  run="$WORK/runs/$i"
  mkdir -p "$run"
  (cd "$run" && exec "$WORK/app/zephrane") >"$run/out.log" 2>&1 &
  pid=$!
  if [[ $kill_it == 1 ]]; then
    /usr/bin/python3 "$here/scripts/close_window.py" --wait-only --pid $pid "$title" || echo "run $i: no window"
    sleep "$delay"
    kill -KILL $pid 2>/dev/null || true
  elif /usr/bin/python3 "$here/scripts/close_window.py" --pid $pid --delay "$delay" "$title"; then
    # A close request that the program does not act on is counted apart
    # from a crash; it is asked again, and killed if it still stays.
    if ! ends_within $pid 15; then
      ignored=$((ignored + 1))
      touch "$run/ignored"
      echo "run $i: the close request was ignored"
      /usr/bin/python3 "$here/scripts/close_window.py" --timeout 2 --pid $pid "$title" || true
      ends_within $pid 10 || { echo "run $i: ignored twice, killed"; kill -KILL $pid 2>/dev/null || true; }
    fi
  else
    echo "run $i: no window"
  fi
  status=0
  wait $pid || status=$?
  if [[ $kill_it == 1 && $status == 137 ]]; then status=0; fi
  if [[ $status != 0 ]]; then
    failures=$((failures + 1))
    echo "run $i: exit status $status"
    sed 's/^/    /' "$run/out.log" | tail -20
    for core in "$run"/core*; do
      [[ -e $core ]] || continue
      gdb -batch -q -ex "thread apply all bt" "$WORK/app/zephrane" "$core" >"$run/backtrace.txt" 2>&1 || true
      echo "    backtrace: $run/backtrace.txt"
    done
  elif [[ ! -e "$run/ignored" ]]; then
    rm -rf "$run"
  fi
done
echo "$count starts, $failures failed, $ignored close requests ignored"
[[ $failures == 0 && $ignored == 0 ]]
