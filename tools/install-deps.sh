#!/usr/bin/env bash
# Installs the Debian packages Rillora builds and tests with, when missing.
#   tools/install-deps.sh            build, preview
#   tools/install-deps.sh --tests    also what the window and daemon tests run:
#                                    Xvfb, xwd, the XScreenSaver daemon
#   tools/install-deps.sh --ci       all of that, and ImageMagick, fuzzing, -m32, ffmpeg
#   tools/install-deps.sh --windows  also the Windows cross compilers and Wine
#                                    (both architectures) with Xvfb, and the
#                                    32-bit OpenGL that 32-bit Wine's Direct3D
#                                    draws through
# The options combine.
set -euo pipefail

packages=(cmake ninja-build g++ pkg-config libgtest-dev libgmock-dev libbenchmark-dev
          libpng-dev libjpeg62-turbo-dev libx11-dev libxext-dev libxft-dev fonts-dejavu-core
          libegl-dev libgl-dev libgles-dev libegl-mesa0 libgl1-mesa-dri)
windows=0
tests_packages=(xvfb x11-apps xscreensaver)
for option in "$@"; do
  case "$option" in
    --tests) packages+=("${tests_packages[@]}") ;;
    --ci) packages+=("${tests_packages[@]}" imagemagick clang libclang-rt-14-dev valgrind
                     gcc-multilib g++-multilib ffmpeg) ;;
    --windows) windows=1
               packages+=(g++-mingw-w64-i686 g++-mingw-w64-x86-64 wine wine64 wine32:i386 xvfb
                         libgl1:i386 libglx-mesa0:i386 libgl1-mesa-dri:i386) ;;
    *) echo "install-deps: unknown option $option (use --tests, --ci, --windows)" >&2; exit 2 ;;
  esac
done

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

echo "Installing: ${missing[*]}" >&2
sudo_cmd=()
[[ $(id -u) -ne 0 ]] && sudo_cmd=(sudo)
export DEBIAN_FRONTEND=noninteractive
# Wine's 32-bit half comes from the i386 architecture.
if [[ $windows -eq 1 ]] && ! dpkg --print-foreign-architectures | grep -qx i386; then
  "${sudo_cmd[@]}" dpkg --add-architecture i386
fi
"${sudo_cmd[@]}" apt-get update -qq
# Optional extras (multilib, ffmpeg) may be missing from some mirrors: the
# required set must install, the extras are tried one by one.
required=() optional=()
for p in "${missing[@]}"; do
  case "$p" in gcc-multilib|g++-multilib|ffmpeg) optional+=("$p");; *) required+=("$p");; esac
done
[[ ${#required[@]} -gt 0 ]] && "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${required[@]}"
for p in "${optional[@]}"; do
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "$p" || echo "note: $p not installed" >&2
done
