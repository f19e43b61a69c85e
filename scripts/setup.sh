#!/usr/bin/env bash
# Installs what the build needs (Debian packages), then configures and
# builds. Usage: scripts/setup.sh BUILD_DIR [cmake options...]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build}
shift || true

packages=(build-essential cmake pkg-config libncurses-dev libgtest-dev libgmock-dev googletest
          libbenchmark-dev libvterm-dev libasound2-dev clang libclang-rt-dev tmux socat python3)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq </dev/null
  "${sudo_cmd[@]}" apt-get install -y -qq "${missing[@]}" </dev/null
fi

cmake -S "$here" -B "$build" "$@" >/dev/null
# DUOLIN_TARGETS: build only these targets (all when unset).
targets=()
for t in ${DUOLIN_TARGETS:-}; do targets+=(--target "$t"); done
cmake --build "$build" -j"$(nproc)" "${targets[@]}"
