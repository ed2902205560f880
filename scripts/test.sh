#!/usr/bin/env bash
# Installs what is missing, then builds and runs every test three times: with g++ (warnings are errors), with
# clang++ under AddressSanitizer and UndefinedBehaviorSanitizer, and as corvane.exe cross-built with MinGW-w64 and
# run under Wine. Exits non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/bootstrap.sh --tests
npm ci --prefix tests/e2e/sdk --no-audit --no-fund --loglevel=error
npm ci --prefix tests/e2e/console --no-audit --no-fund --loglevel=error

for preset in debug asan windows; do
  echo "== ${preset}: build"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
  echo "== ${preset}: test"
  if [[ $preset == windows ]]; then
    # Wine's own server can die under a test ("set_fd_events: Assertion `poll_users[user] == fd' failed" in
    # wineserver), which leaves the test's process hanging until its time limit: a test that fails twice fails.
    ctest --preset "$preset" --repeat until-pass:2
  else
    ctest --preset "$preset"
  fi
done
