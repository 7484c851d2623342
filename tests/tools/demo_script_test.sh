#!/usr/bin/env bash
# tools/run-preview-demo.sh: it makes its pictures, replaces what an earlier
# run of it made, and refuses to touch a frames folder or contact sheet it did
# not make. Usage: demo_script_test.sh SOURCE_DIR BUILD_DIR
set -uo pipefail
src=$1
export RILLORA_BUILD_DIR=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
demo() { RILLORA_DEMO_DIR=$1 "$src/tools/run-preview-demo.sh" --frames 3 >"$scratch/out" 2>"$scratch/err"; }

# A new folder: frames, a contact sheet, and a second run replaces them.
demo "$scratch/new" || fail "first run: $(cat "$scratch/err")"
[[ -f "$scratch/new/frames/frame-0003.png" && -f "$scratch/new/contact-sheet.png" ]] || fail "no pictures"
demo "$scratch/new" || fail "second run: $(cat "$scratch/err")"

# Frames of a run from before the marker are the preview's own: replaced.
rm "$scratch/new/frames/.rillora-demo-frames"
demo "$scratch/new" || fail "run over old frames: $(cat "$scratch/err")"

# Someone else's folder: refused in one line, nothing changed.
mkdir -p "$scratch/theirs/frames" && echo keep >"$scratch/theirs/frames/notes.txt"
demo "$scratch/theirs" && fail "ran over a folder it did not make"
[[ $(wc -l <"$scratch/err") -eq 1 ]] || fail "refusal is not one line: $(cat "$scratch/err")"
grep -q "was not made by this script" "$scratch/err" || fail "refusal says no reason: $(cat "$scratch/err")"
[[ $(cat "$scratch/theirs/frames/notes.txt") == keep && ! -e "$scratch/theirs/contact-sheet.png" ]] || fail "their folder changed"

# A contact sheet with no frames folder beside it is not ours either.
mkdir -p "$scratch/sheet" && echo keep >"$scratch/sheet/contact-sheet.png"
demo "$scratch/sheet" && fail "ran over a contact sheet it did not make"
[[ $(cat "$scratch/sheet/contact-sheet.png") == keep && ! -e "$scratch/sheet/frames" ]] || fail "their sheet changed"
echo "demo script: ok"
