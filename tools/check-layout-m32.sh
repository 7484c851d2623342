#!/usr/bin/env bash
# Compiles the host record's layout checks for a 32-bit target: exports.h pins
# the offsets 0, 12, 16, 20 and 28 of ScreensaverProps with static_asserts that
# only apply where pointers are 32 bits wide. Needs a compiler that can build
# with -m32 (the multilib packages); without one it says so and succeeds.
set -euo pipefail
cd "$(dirname "$0")/.."

CXX="${CXX:-g++}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# The probe links a real 32-bit program: headers alone are not enough to say
# that the multilib is there.
printf 'int main() { return 0; }\n' > "$work/probe.cpp"
if ! "$CXX" -m32 "$work/probe.cpp" -o "$work/probe" > /dev/null 2>&1; then
  echo "check-layout-m32: skipped: no 32-bit multilib"
  exit 0
fi

cat > "$work/layout.cpp" <<'CPP'
#include "host/exports.h"
static_assert(sizeof(void*) == 4, "this check must be compiled for a 32-bit target");
CPP
"$CXX" -m32 -std=c++20 -Wall -Wextra -fsyntax-only -Isrc -Iplatform "$work/layout.cpp"
echo "check-layout-m32: ScreensaverProps offsets hold on a 32-bit build"
