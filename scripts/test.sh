#!/usr/bin/env bash
# Sets up, builds and runs every test: a plain build, an AddressSanitizer +
# UndefinedBehaviorSanitizer build, a ThreadSanitizer build of the core's
# threaded tests, the fuzzers for a few seconds, the tests that run the real
# ffmpeg once more with the next Debian release's ffmpeg (7.1), and the core
# built for Windows and run under Wine.
# Usage: scripts/test.sh [plain|asan|tsan|fuzz|ffmpeg7|windows ...]   (default: all)
set -euo pipefail
cd "$(dirname "$0")/.."

stages=("$@")
[[ ${#stages[@]} -gt 0 ]] || stages=(plain asan tsan fuzz ffmpeg7 windows)
jobs=$(nproc)
export QT_QPA_PLATFORM=offscreen

# The tests of a build folder, with the given ctest options. Root ignores
# file and folder permissions through its capabilities, so run as root the
# tests of what a user without them meets (ctest label "unprivileged") run
# apart, with every capability dropped (root is then held to a file's owner
# bits like anybody else), where a test that finds permissions not enforced
# fails rather than skips (ZEPHRANE_REQUIRE_PERMISSIONS). Dropping
# capabilities rather than becoming another user keeps the build folder
# readable wherever the checkout lies (under /root, say).
run_tests() {
  local build=$1
  shift
  if [[ $EUID -ne 0 ]]; then
    ctest --test-dir "$build" --output-on-failure -j "$jobs" "$@"
    return
  fi
  ctest --test-dir "$build" --output-on-failure -j "$jobs" -LE unprivileged "$@"
  if ! ctest --test-dir "$build" -N -L unprivileged "$@" | grep -q '^ *Test *#'; then
    return
  fi
  echo "==== the tests of permissions, with root's capabilities dropped ===="
  ZEPHRANE_REQUIRE_PERMISSIONS=1 setpriv --inh-caps=-all --bounding-set=-all -- \
    ctest --test-dir "$build" --output-on-failure -j "$jobs" -L unprivileged "$@"
}

for stage in "${stages[@]}"; do
  echo "==== $stage ===="
  case "$stage" in
    plain)
      scripts/setup.sh
      cmake --preset default -DZEPHRANE_WERROR=ON >/dev/null
      cmake --build --preset default
      run_tests build/default
      ;;
    asan)
      scripts/setup.sh
      cmake --preset asan -DZEPHRANE_WERROR=ON >/dev/null
      cmake --build --preset asan
      ASAN_OPTIONS=halt_on_error=1:detect_leaks=0 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
        run_tests build/asan
      ;;
    tsan)
      scripts/setup.sh
      cmake --preset tsan -DZEPHRANE_WERROR=ON >/dev/null
      cmake --build --preset tsan
      TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
        run_tests build/tsan -L threaded
      ;;
    fuzz)
      scripts/setup.sh
      scripts/fuzz.sh
      ;;
    ffmpeg7)
      # The plain build as it is (built here only when that stage did not
      # run first), with ffmpeg 7.1 first on the search path: every test that
      # starts the real ffmpeg, and the clips they make come from 7.1 too.
      scripts/setup.sh
      ffmpeg7_bin=$(scripts/setup-ffmpeg7.sh | tail -n1)
      cmake --preset default -DZEPHRANE_WERROR=ON >/dev/null
      cmake --build --preset default
      PATH="$ffmpeg7_bin:$PATH" run_tests build/default -L real_ffmpeg
      ;;
    windows)
      scripts/setup.sh windows
      scripts/windows-test.sh
      ;;
    *)
      echo "unknown stage: $stage" >&2
      exit 2
      ;;
  esac
done
