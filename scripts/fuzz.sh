#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with clang (in build/fuzz) and runs
# each for a few seconds. Exits non-zero when a target crashes or finds a
# failing input.
# Usage: scripts/fuzz.sh [seconds per target]   (default 10)
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-10}
if ! command -v clang++ >/dev/null; then
  echo "fuzz: clang++ is not installed (scripts/setup.sh installs it)" >&2
  exit 1
fi

cmake -S fuzz -B build/fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/fuzz

status=0
for target in build/fuzz/*_fuzz; do
  [[ -x "$target" ]] || continue
  name=$(basename "$target")
  corpus=build/fuzz/corpus/$name
  artifacts=build/fuzz/artifacts/$name/
  mkdir -p "$corpus" "$artifacts"
  echo "fuzz: $name for ${seconds}s"
  if ! ASAN_OPTIONS=detect_leaks=1:halt_on_error=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
      "$target" -max_total_time="$seconds" -artifact_prefix="$artifacts" -print_final_stats=0 "$corpus" \
      > "build/fuzz/$name.log" 2>&1; then
    echo "fuzz: $name FAILED; see build/fuzz/$name.log and $artifacts" >&2
    tail -n 40 "build/fuzz/$name.log" >&2
    status=1
  else
    tail -n 1 "build/fuzz/$name.log"
  fi
done
exit $status
