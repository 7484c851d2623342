#!/usr/bin/env bash
# Measures the share of one core that paced runs take: rillora-preview
# headless with --paced, and on an X display as XScreenSaver runs it
# (-root on a private Xvfb server of the run's size, presentation included),
# beside XScreenSaver's own `ripples` on the same kind of server when it is
# installed. Each process runs for a warm-up second, then its CPU time (user +
# system, every thread, from /proc/PID/stat) is read over SECONDS seconds.
#
#   tools/measure-cpu.sh [preview options...]
#
# Environment: RILLORA_BUILD_DIR (default build/release), SIZES (default
# "1920x1080 3840x2160"), RATES (default "30 60"), SECONDS_EACH (default 5).
# Preview options (e.g. --threads 1, --preset Pebbles) go to every run of the
# preview. One line per run:
#   size rate mode threads=... core_percent=P cpu_ms_per_frame=C tasks=N
# after ripples' line, the preview's share over ripples' from the same size
# and rate (the machine's speed changes both alike, the ratio much less):
#   size rate against-ripples headless=H xvfb-root=R
# and, before and after them, the machine's speed (see probe below):
#   machine before|after vector_piece_cpu_ms back_to_back=B paced_30=P (width)
# (threads=adaptive when the run chooses its own; tasks: the process's
# threads at the end: the preview's drawing threads and, on screen, one that
# watches for a stop signal; ripples is paced by its -delay, the pause after each frame,
# set to one frame period.)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${RILLORA_BUILD_DIR:-$root/build/release}
preview=$build/preview/rillora-preview
sizes=${SIZES:-"1920x1080 3840x2160"}
rates=${RATES:-"30 60"}
seconds=${SECONDS_EACH:-5}
ripples=""
for candidate in /usr/libexec/xscreensaver/ripples /usr/lib/xscreensaver/ripples; do
  [[ -x $candidate ]] && ripples=$candidate && break
done
if [[ ! -x "$preview" ]]; then
  echo "measure-cpu: $preview is not built; run: cmake --preset release && cmake --build --preset release" >&2
  exit 1
fi
tick=$(getconf CLK_TCK)
threads="adaptive"
prev_arg=""
for arg in "$@"; do
  case $prev_arg in --threads) threads=$arg ;; esac
  case $arg in --threads=*) threads=${arg#--threads=} ;; esac
  prev_arg=$arg
done

# CPU ticks (user + system) of a process so far; fields 14 and 15 of its stat
# line, counted after the parenthesised name, which may hold spaces.
ticks() {
  local stat
  stat=$(<"/proc/$1/stat") || return 1
  stat=${stat##*) }
  set -- $stat
  echo $(( ${12} + ${13} ))
}

# Runs the command in the background, measures it, stops it; prints the share
# and keeps it in $share.
share=""
measure() {
  local rate=$1 label=$2
  shift 2
  "$@" >/dev/null 2>&1 &
  local pid=$!
  sleep 1
  local t0 s0 t1 s1
  t0=$(ticks $pid) || { echo "measure-cpu: $label ended early: $*" >&2; return 1; }
  s0=$(date +%s.%N)
  sleep "$seconds"
  t1=$(ticks $pid) || { echo "measure-cpu: $label ended early: $*" >&2; return 1; }
  s1=$(date +%s.%N)
  local tasks
  tasks=$(ls "/proc/$pid/task" 2>/dev/null | wc -l)
  kill -TERM $pid 2>/dev/null || true
  wait $pid 2>/dev/null || true
  local line
  line=$(awk -v t="$((t1 - t0))" -v hz="$tick" -v s0="$s0" -v s1="$s1" -v r="$rate" -v l="$label" -v n="$tasks" \
    'BEGIN { cpu = t / hz; wall = s1 - s0; p = 100 * cpu / wall;
             printf "%s core_percent=%.1f cpu_ms_per_frame=%.2f tasks=%d\n", l, p, 1000 * cpu / wall / r, n }')
  echo "$line"
  share=${line#*core_percent=}
  share=${share%% *}
}

# The machine's own speed for vector work back to back and paced at 30 frames
# a second (bench_machine: no Rillora code), before and after the runs: where
# paced costs more, every paced frame above pays that factor too.
probe() {
  local probe=$build/bench/bench_machine
  if [[ ! -x $probe ]]; then
    echo "machine $1 not measured: $probe is not built (benchmarks are part of the release preset)"
    return
  fi
  "$probe" --benchmark_filter='Machine/vector/(back_to_back|paced_30)' 2>/dev/null |
    awk -v when="$1" '/^Machine\/vector\// { split($1, name, "/"); for (i = 2; i <= NF; ++i) if ($i ~ /^cpu_ms=/) {
                        sub(/^cpu_ms=/, "", $i); ms[name[3]] = $i; width = $(i + 1) } }
                      END { printf "machine %s vector_piece_cpu_ms back_to_back=%.2f paced_30=%.2f (%s)\n",
                                   when, ms["back_to_back"], ms["paced_30"], width }'
}

probe before
display=77
for size in $sizes; do
  for rate in $rates; do
    frames=$(( rate * (seconds + 60) ))
    measure "$rate" "$size $rate headless threads=$threads" \
      "$preview" --seed 1 --size "$size" --frames "$frames" --paced --frame-rate "$rate" "$@"
    headless=$share
    while [[ -e /tmp/.X$display-lock ]]; do display=$((display + 1)); done
    Xvfb ":$display" -screen 0 "${size}x24" -nolisten tcp >/dev/null 2>&1 &
    xvfb=$!
    for _ in $(seq 50); do [[ -e /tmp/.X11-unix/X$display ]] && break; sleep 0.1; done
    measure "$rate" "$size $rate xvfb-root threads=$threads" \
      env DISPLAY=":$display" "$preview" --seed 1 --root --frame-rate "$rate" "$@"
    root_share=$share
    if [[ -n $ripples ]]; then
      measure "$rate" "$size $rate ripples-root" env DISPLAY=":$display" "$ripples" -root -delay $((1000000 / rate))
      awk -v h="$headless" -v x="$root_share" -v r="$share" -v l="$size $rate" \
        'BEGIN { if (r > 0) printf "%s against-ripples headless=%.2f xvfb-root=%.2f\n", l, h / r, x / r }'
    else
      echo "$size $rate ripples-root not installed (looked in /usr/libexec/xscreensaver, /usr/lib/xscreensaver)"
    fi
    kill -TERM $xvfb 2>/dev/null || true
    wait $xvfb 2>/dev/null || true
  done
done
probe after
