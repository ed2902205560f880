#!/usr/bin/env bash
# Runs the desktop tests under a virtual X display (Xvfb, which also keeps its screen in a file for the
# screenshots) and a session bus of their own (for the tray's menu). Exit 77 (skipped) when the program was built
# without the desktop or the tools are missing; scripts/bootstrap.sh --tests installs them.
# Usage: run.sh <ON|OFF: built with the desktop> <node> <test file>
set -euo pipefail
if [[ "$1" != "ON" ]]; then
  echo "skipped: the program was built without the desktop libraries"
  exit 77
fi
for tool in xvfb-run xauth dbus-run-session gdbus xdotool; do
  if ! command -v "$tool" >/dev/null; then
    echo "skipped: $tool is not installed"
    exit 77
  fi
done
# Under AddressSanitizer: the desktop libraries' own lifetime caches are no leak of the program's.
export LSAN_OPTIONS="suppressions=$(cd "$(dirname "$0")" && pwd)/lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
# The desktop libraries come in with the desktop module (dlopen), so their thread-local data is allocated through
# __tls_get_addr. The sanitizer runtime of clang 14 (and up to LLVM 16) mistakes some of those blocks for the
# layout of glibc before 2.25 and its leak checker then crashes at exit ("Tracer caught signal 11"); without the
# interceptor those blocks are simply not scanned.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}intercept_tls_get_addr=0"
fbdir=$(mktemp -d)
trap 'rm -rf "$fbdir"' EXIT
export CORVANE_XVFB_FBDIR="$fbdir"
xvfb-run -a -s "-screen 0 1600x1000x24 -fbdir $fbdir" dbus-run-session -- "$2" --test "$3"
