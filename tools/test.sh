#!/usr/bin/env bash
# Builds Rillora (release preset) and runs every test. Installs what a fresh
# machine lacks first.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/install-deps.sh --tests "$@"
cmake --preset release
cmake --build --preset release
# Where the cross compilers are installed, the Windows builds too: the
# release suite's Wine tests (label wine) run them, and skip without them.
if command -v x86_64-w64-mingw32-g++ >/dev/null && command -v i686-w64-mingw32-g++ >/dev/null; then
  for preset in windows-x64 windows-x86; do
    cmake --preset "$preset"
    cmake --build --preset "$preset"
  done
fi
ctest --preset release
