#!/usr/bin/env bash
# Installs the Debian packages a build needs (only the missing ones, saying
# which and why), then configures and builds.
#
#   scripts/setup.sh BUILD_DIR [cmake options...]
#
# DUOLIN_NEEDS says what the build is for (default: test):
#   run     the programs only: compiler, CMake, ncursesw, ALSA (duolin-console),
#           Boost and OpenSSL (duolin-web)
#   sample  the programs and what scripts/run-sample.sh runs them in: tmux, python3
#   test    everything scripts/test.sh uses: GoogleTest, libvterm, tmux and
#           python3 (end-to-end tests), clang and its runtime (fuzz targets),
#           chromium, node.js and npm with tests/web's packages (browser tests)
# DUOLIN_TARGETS: build only these targets (all when unset).
#
# Installing needs root, or sudo for a user who may use it, and the network
# to the Debian package archive; nothing is installed when all is there.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build}
shift || true

needs=${DUOLIN_NEEDS:-test}
# package  why
run_packages=(
  "build-essential  the C and C++ compilers"
  "cmake            the build"
  "libncurses-dev   the door's and the console's screens (ncursesw)"
  "libasound2-dev   duolin-console plays the node's tones through ALSA"
  "libboost-dev     duolin-web's HTTP and WebSocket (Boost.Beast, header-only)"
  "libssl-dev       duolin-web's TLS and its cookie's HMAC (OpenSSL)"
)
sample_packages=(
  "tmux             the caller and the sysop side by side"
  "python3          the sample caller's terminal (scripts/caller.py)"
)
test_packages=(
  "libgtest-dev     the unit, session and end-to-end tests (GoogleTest)"
  "libvterm-dev     the end-to-end tests play the terminals with libvterm"
  "tmux             the end-to-end tests run duolin-console in tmux"
  "python3          the layer check and the sample caller"
  "python3-pyte     the small BBS's caller terminal (scripts/check-install.sh)"
  "clang            the fuzz targets (libFuzzer)"
  "clang-format     test.sh fails on code that differs from .clang-format"
  "libclang-rt-dev  libFuzzer and the sanitizers' runtime for clang"
  "mandoc           the manual pages are checked with mandoc -Tlint"
  "debhelper        the Debian package is built (dh with the cmake build system)"
  "lintian          the Debian package is checked as a distribution would"
  "dpkg-dev         dpkg-buildpackage, which builds the Debian package"
  "fakeroot         the Debian package is built without root"
  "man-db           man -l renders each manual page as a user reads it"
  "faketime         check-install.sh runs the installed door at a chosen minute of the hour"
  "locales          the duolin-send test makes a Latin-1 locale of its own (localedef's sources)"
  "openssh-server   a caller over a real ssh session: the test runs an sshd of its own on loopback"
  "openssh-client   that caller's ssh -tt"
  "chromium         duolin-web's end-to-end tests run in a real browser (headless)"
  "nodejs           duolin-web's browser tests drive chromium with playwright-core"
  "npm              the browser tests' npm packages (tests/web/package-lock.json)"
)
case $needs in
  run) wanted=("${run_packages[@]}") ;;
  sample) wanted=("${run_packages[@]}" "${sample_packages[@]}") ;;
  test) wanted=("${run_packages[@]}" "${test_packages[@]}") ;;
  *) echo "setup.sh: DUOLIN_NEEDS is run, sample or test, not '$needs'" >&2; exit 2 ;;
esac

missing=()
reasons=()
for entry in "${wanted[@]}"; do
  p=${entry%% *}
  [[ " ${missing[*]} " == *" $p "* ]] && continue
  # A node.js that brings its own npm (another packaging of it) is kept.
  if [ "$p" = npm ] && command -v npm >/dev/null; then continue; fi
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
    reasons+=("$entry")
  fi
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup.sh: installing ${#missing[@]} Debian package(s) with apt-get:"
  printf '  %s\n' "${reasons[@]}"
  sudo_cmd=()
  if [ "$(id -u)" -ne 0 ]; then
    if ! command -v sudo >/dev/null; then
      echo "setup.sh: installing needs root: run this as root, or install sudo, or install: ${missing[*]}" >&2
      exit 1
    fi
    sudo_cmd=(sudo)
    echo "setup.sh: (as root through sudo, which may ask for your password)"
  fi
  # A fresh machine often runs its own apt at boot (unattended upgrades): wait
  # for its lock for up to ten minutes instead of failing at once.
  "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 update </dev/null
  "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 install -y "${missing[@]}" </dev/null
fi

# The browser tests' npm packages, exactly as the lock file pins them; the
# browser is Debian's chromium, never one that a package would download.
if [ "$needs" = test ] && [ -f "$here/tests/web/package-lock.json" ]; then
  stamp="$here/tests/web/node_modules/.installed-from-lock"
  if ! cmp -s "$here/tests/web/package-lock.json" "$stamp" 2>/dev/null; then
    echo "setup.sh: npm ci in tests/web (playwright-core for the browser tests)"
    (cd "$here/tests/web" && PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund </dev/null)
    cp "$here/tests/web/package-lock.json" "$stamp"
  fi
fi

cmake -S "$here" -B "$build" "$@" >/dev/null
targets=()
for t in ${DUOLIN_TARGETS:-}; do targets+=(--target "$t"); done
cmake --build "$build" -j"$(nproc)" "${targets[@]}"
