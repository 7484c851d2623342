#!/usr/bin/env bash
# Builds Rillora (release preset) and runs every test. Installs what a fresh
# machine lacks first.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/install-deps.sh --tests "$@"
cmake --preset release
cmake --build --preset release
ctest --preset release
