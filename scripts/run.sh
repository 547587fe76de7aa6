#!/usr/bin/env bash
# Sets up, builds and starts Zephrane. The program lands in build/default/src/app/zephrane;
# its settings and history files are kept beside it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake --preset default >/dev/null
cmake --build --preset default --target zephrane
exec build/default/src/app/zephrane
