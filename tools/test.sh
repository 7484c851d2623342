#!/usr/bin/env bash
# Builds Rillora (release preset) and runs every test. Installs what a fresh
# machine lacks first. RILLORA_PRESET names another preset (CI takes ci: the
# release build with warnings as errors).
set -euo pipefail
cd "$(dirname "$0")/.."
preset=${RILLORA_PRESET:-release}
tools/install-deps.sh --tests "$@"
cmake --preset "$preset"
cmake --build --preset "$preset"
ctest --preset "$preset"
