#!/usr/bin/env bash
# Renders a short headless run of the default preset with rillora-preview:
# PNG frames and a contact sheet, then prints where they are. Needs no
# display. Build first (the README's main command does both):
#   cmake --preset release && cmake --build --preset release
#
#   tools/run-preview-demo.sh [preview options...]
#
# Environment: RILLORA_BUILD_DIR (default build/release) names the build,
# RILLORA_DEMO_DIR (default <build>/demo) where the pictures go. Options are
# passed on to the preview after the demo's own, so they win (e.g. --seed 5,
# --preset Storm, --frames 300).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${RILLORA_BUILD_DIR:-$root/build/release}
preview=$build/preview/rillora-preview
if [[ ! -x "$preview" ]]; then
  echo "run-preview-demo: $preview is not built; run: cmake --preset release && cmake --build --preset release" >&2
  exit 1
fi
out=${RILLORA_DEMO_DIR:-$build/demo}
# A frames folder is replaced only when an earlier run of this script made
# it: it holds the marker this script leaves, or nothing but the preview's
# frame-NNNN.png files (runs from before the marker). Anything else in its
# place, or a contact sheet beside something else, is left alone.
marker=.rillora-demo-frames
ours() {
  [[ ! -e "$out/frames" ]] && return 0
  [[ -d "$out/frames" && ! -L "$out/frames" ]] || return 1
  [[ -e "$out/frames/$marker" ]] && return 0
  local f
  for f in "$out/frames"/* "$out/frames"/.[!.]*; do
    [[ -e "$f" ]] || continue
    [[ -f "$f" && "$(basename "$f")" =~ ^frame-[0-9]+\.png$ ]] || return 1
  done
  return 0
}
if ! ours; then
  echo "run-preview-demo: $out/frames exists and was not made by this script; choose another RILLORA_DEMO_DIR or move it" >&2
  exit 1
fi
if [[ -e "$out/contact-sheet.png" && ! -e "$out/frames" ]]; then
  echo "run-preview-demo: $out/contact-sheet.png exists and was not made by this script; choose another RILLORA_DEMO_DIR or move it" >&2
  exit 1
fi
rm -rf "$out/frames" "$out/contact-sheet.png"
mkdir -p "$out/frames"
touch "$out/frames/$marker"
out=$(cd "$out" && pwd)

"$preview" --seed 1 --frames 120 --size 640x360 \
  --out "$out/frames" --contact-sheet "$out/contact-sheet.png" "$@"

echo
echo "Frames:        $out/frames/"
echo "Contact sheet: $out/contact-sheet.png"
echo "More:          $preview --help  (a window: --window; every preset: --gallery DIR)"
