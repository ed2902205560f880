#!/usr/bin/env bash
# Installs what is missing, builds the release program and starts it. Arguments go to the program
# (for example --data-dir DIR). On a desktop it opens its window and tray; without a display it runs headless
# until Ctrl+C.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/bootstrap.sh
cmake --preset release >/dev/null
cmake --build --preset release --target corvane
exec build/release/corvane "$@"
