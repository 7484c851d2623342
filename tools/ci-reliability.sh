#!/usr/bin/env bash
# ci-reliability.sh — Rillora's reliability checks, as CI runs them:
#
#   asan      the test suite built and run under AddressSanitizer and
#             UndefinedBehaviorSanitizer, halting on the first error (preset
#             asan): every test of the Linux build's code, so of the Wine
#             tests (label wine) only the agreement test (label wine_linux),
#             which draws every preset with the sanitized Linux library and
#             compares it with the x64 DLL on Wine
#   fuzz      every libFuzzer target of fuzz/ for a bounded time, from its seed
#             corpus; any crash, leak, sanitizer report or time-out fails (preset fuzz)
#   tsan      the platform's tests (the software device's threads) under
#             ThreadSanitizer, halting on the first report (preset tsan); the
#             OpenGL device's tests, a program of their own, are left out:
#             they spend minutes in llvmpipe, whose threads the sanitizer
#             cannot see
#   valgrind  the host lifecycle (Create, settings, several runs of thousands of
#             frames over every effect and a changing texture folder, Stop) under
#             memcheck with no error and no leaked byte; the preview too, in its
#             window mode under Xvfb when Xvfb is installed
#
# Environment:
#   RILLORA_CHECKS        the checks to run, any of "asan fuzz tsan valgrind" (default: all four)
#   RILLORA_FUZZ_SECONDS  seconds of fuzzing per target (default 60)
#   RILLORA_JOBS          parallel build, test and fuzz jobs (default: the number of cores)
#   RILLORA_BUILD_PREFIX  where the build trees go (default build/: build/asan,
#                         build/fuzz, build/tsan and build/valgrind)
#   RILLORA_WINDOWS_X64_DIR  the x64 Windows build the agreement test runs under
#                         Wine (the sanitizer build makes none; default: the
#                         one made alongside build/ci or else build/release;
#                         without one the test is skipped and says why)
#
# Needs clang with libclang-rt-14-dev, valgrind and optionally xvfb
# (tools/install-deps.sh --ci installs them). Exits non-zero on the first
# failing check.
set -euo pipefail
cd "$(dirname "$0")/.."

checks=${RILLORA_CHECKS:-asan fuzz tsan valgrind}
fuzz_seconds=${RILLORA_FUZZ_SECONDS:-60}
jobs=${RILLORA_JOBS:-$(nproc)}
prefix=${RILLORA_BUILD_PREFIX:-build/}
asan_dir=${prefix}asan
fuzz_dir=${prefix}fuzz
valgrind_dir=${prefix}valgrind
tsan_dir=${prefix}tsan

# Sanitizer settings for every sanitized program this script starts (the
# test runner passes its environment on to the tests).
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:check_initialization_order=1:strict_init_order=1:detect_stack_use_after_return=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

started=$SECONDS
step_started=$SECONDS
step() {
  echo "== reliability: $* (at $((SECONDS - started)) s)"
  step_started=$SECONDS
}
step_done() { echo "== reliability: done in $((SECONDS - step_started)) s"; }
fail() {
  echo "reliability: FAILED: $*" >&2
  exit 1
}

wants() { [[ " $checks " == *" $1 "* ]]; }

run_asan() {
  step "sanitizer build and test suite"
  cmake --preset asan -B "$asan_dir" >/dev/null
  cmake --build "$asan_dir" -j "$jobs"
  local windows_x64=${RILLORA_WINDOWS_X64_DIR:-} dir
  if [[ -z $windows_x64 ]]; then
    for dir in "${prefix}ci/windows-x64" "${prefix}release/windows-x64"; do
      if [[ -f $dir/screensaver.rillora/screensaver.rillora.dll ]]; then
        windows_x64=$(cd "$dir" && pwd)
        break
      fi
    done
  fi
  echo "   the agreement test's Windows build: ${windows_x64:-none}"
  # The OpenGL device's tests run without the exit leak check (their test
  # property says so: llvmpipe's generated code stays allocated).
  RILLORA_WINDOWS_X64_DIR=$windows_x64 ctest --test-dir "$asan_dir" -j "$jobs" --output-on-failure \
    -LE '^wine$' || fail "the test suite under the sanitizers"
  step_done
}

run_tsan() {
  step "ThreadSanitizer: the platform's tests"
  cmake --preset tsan -B "$tsan_dir" >/dev/null
  cmake --build "$tsan_dir" -j "$jobs" --target rillora_tests_platform
  # One process, every test in turn: the pool's workers, the geometry
  # stream and the tile jobs of the software device run in many of them.
  TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1} \
    "$tsan_dir/tests/platform/rillora_tests_platform" --gtest_brief=1 ||
    fail "the platform's tests under ThreadSanitizer"
  step_done
}

# Runs one fuzz target from a working copy of its seed corpus, so the inputs
# it finds stay in the build tree. Prints the tail of its log on failure.
fuzz_one() {
  local exe=$1 name work artifacts log
  name=$(basename "$exe")
  work=$fuzz_dir/corpus/$name
  artifacts=$fuzz_dir/artifacts/$name
  log=$fuzz_dir/logs/$name.log
  mkdir -p "$work" "$artifacts" "$(dirname "$log")"
  local seeds=() options=()
  [[ -d fuzz/corpus/$name ]] && seeds+=("fuzz/corpus/$name")
  [[ -f fuzz/$name.dict ]] && options+=("-dict=fuzz/$name.dict")
  # One input may take at most a minute and 4 GiB: the largest pictures the
  # decoder accepts (16384 pixels a side) cost about 2 GiB and several
  # seconds under the sanitizers.
  if "$exe" -max_total_time="$fuzz_seconds" -timeout=60 -rss_limit_mb=4096 -print_final_stats=1 \
      "${options[@]}" -artifact_prefix="$artifacts/" "$work" "${seeds[@]}" >"$log" 2>&1; then
    echo "   $name: $(grep -m1 -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$') runs, no crash"
    return 0
  fi
  echo "   $name: FAILED; the input that broke it is in $artifacts/" >&2
  tail -n 60 "$log" >&2
  return 1
}

run_fuzz() {
  step "fuzz targets, $fuzz_seconds s each"
  cmake --preset fuzz -B "$fuzz_dir" >/dev/null
  cmake --build "$fuzz_dir" -j "$jobs" --target rillora_fuzz_targets
  local targets=() exe
  while IFS= read -r exe; do targets+=("$exe"); done < <(find "$fuzz_dir/fuzz" -maxdepth 1 -type f -name 'fuzz_*' -perm -u+x | sort)
  [[ ${#targets[@]} -gt 0 ]] || fail "no fuzz target was built"
  # The targets are independent: run up to $jobs of them at a time.
  local pids=() failed=0 pid
  for exe in "${targets[@]}"; do
    while [[ $(jobs -rp | wc -l) -ge $jobs ]]; do wait -n || failed=1; done
    fuzz_one "$exe" &
    pids+=($!)
  done
  for pid in "${pids[@]}"; do wait "$pid" || failed=1; done
  [[ $failed -eq 0 ]] || fail "a fuzz target found a crash"
  step_done
}

# valgrind_check WHAT LOG [PREFIX... --] PROGRAM ARGS...: memcheck over one
# program; PREFIX (for example xvfb-run) wraps valgrind itself.
valgrind_check() {
  local what=$1 log=$2 prefix=()
  shift 2
  if [[ " $* " == *" -- "* ]]; then
    while [[ $1 != -- ]]; do prefix+=("$1"); shift; done
    shift
  fi
  if "${prefix[@]}" valgrind --tool=memcheck --error-exitcode=3 --leak-check=full \
      --show-leak-kinds=definite,indirect,possible --errors-for-leak-kinds=definite,indirect,possible \
      --num-callers=30 --log-file="$log" "$@"; then
    echo "   $what: $(grep -m1 'ERROR SUMMARY' "$log" | sed 's/^==[0-9]*== //'); $(grep -m1 -E 'All heap blocks were freed|definitely lost' "$log" | sed 's/^==[0-9]*== *//')"
    return 0
  fi
  echo "   $what: valgrind found errors or leaks (log: $log)" >&2
  tail -n 80 "$log" >&2
  return 1
}

run_valgrind() {
  step "lifecycle under valgrind memcheck"
  command -v valgrind >/dev/null || fail "valgrind is not installed (tools/install-deps.sh --ci)"
  local dir=$valgrind_dir
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRILLORA_BUILD_BENCH=OFF >/dev/null
  cmake --build "$dir" -j "$jobs" --target rillora_addon rillora_tests_host_lifecycle rillora-preview
  mkdir -p "$dir/valgrind"

  # The lifecycle test runs as an ordinary test too; under valgrind it
  # drives the add-on library exactly as a host would.
  valgrind_check "host lifecycle" "$dir/valgrind/lifecycle.log" \
    "$dir/tests/rillora_tests_host_lifecycle" || fail "the lifecycle check under valgrind"

  local preview=$dir/preview/rillora-preview
  valgrind_check "preview, headless" "$dir/valgrind/preview.log" \
    "$preview" --addon "$dir/screensaver.rillora" --frames 120 --size 160x120 --seed 7 ||
    fail "the preview under valgrind"
  valgrind_check "preview, a picture folder" "$dir/valgrind/preview-pictures.log" \
    "$preview" --addon "$dir/screensaver.rillora" --preset Gallery --frames 250 --size 160x120 --seed 7 ||
    fail "the preview under valgrind"
  if command -v xvfb-run >/dev/null && "$preview" --help 2>&1 | grep -q -- '--window'; then
    valgrind_check "preview, window mode under Xvfb" "$dir/valgrind/preview-window.log" \
      xvfb-run -a -s "-screen 0 320x240x24" -- \
      "$preview" --window --addon "$dir/screensaver.rillora" --frames 90 --fps 1000 --size 160x120 --seed 7 ||
      fail "the preview's window mode under valgrind"
  else
    echo "   preview, window mode: skipped (no Xvfb, or a preview built without X11)"
  fi
  step_done
}

for check in $checks; do
  case "$check" in
    asan | fuzz | tsan | valgrind) ;;
    *) fail "unknown check '$check' (RILLORA_CHECKS takes asan, fuzz, tsan, valgrind)" ;;
  esac
done
wants asan && run_asan
wants fuzz && run_fuzz
wants tsan && run_tsan
wants valgrind && run_valgrind
echo "== reliability: all checks passed in $((SECONDS - started)) s"
