#!/usr/bin/env bash
# Builds DUOLIN as a packager would (Release, no tests), with GCC and with
# clang, installs it into a staging directory (DESTDIR) and runs the installed
# door on a copy of the installed sample system: a forced chat with a caller
# on standard input and output who types a line and ends with Ctrl-Q.
#
#   scripts/check-install.sh [gcc|clang ...]     (both when none is named)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
compilers=("$@")
[ ${#compilers[@]} -gt 0 ] || compilers=(gcc clang)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() { echo "check-install ($cc): $*" >&2; exit 1; }
# Whether the text shows up in the file within a minute, while process $3 runs.
until_in() {
  for _ in $(seq 600); do
    grep -qaF "$1" "$2" 2>/dev/null && return 0
    kill -0 "$3" 2>/dev/null || break
    sleep 0.1
  done
  grep -qaF "$1" "$2" 2>/dev/null
}

for cc in "${compilers[@]}"; do
  case $cc in
    gcc) export CC=gcc CXX=g++ ;;
    clang) export CC=clang CXX=clang++ ;;
    *) echo "unknown compiler $cc" >&2; exit 2 ;;
  esac
  build="$here/build-install-$cc"
  # Warnings fail the build here: a plain build must not meet any.
  cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DDUOLIN_WERROR=ON >/dev/null
  if grep -qiE '^(GTest|GMock|VTERM|benchmark)[^:]*:' "$build/CMakeCache.txt"; then
    fail "a build without tests looked for a test tool"
  fi
  cmake --build "$build" -j"$(nproc)" >/dev/null
  stage="$work/$cc"
  DESTDIR="$stage" cmake --install "$build" --prefix /usr >/dev/null
  root="$stage/usr"
  for f in bin/duolin bin/duolin-console share/doc/duolin/README.md share/doc/duolin/install.md \
           share/duolin/sample/CONFIG.EZY share/duolin/sample/orvane.ctl share/duolin/sample/TXT/KQEKG.ANS; do
    [ -e "$root/$f" ] || fail "not installed: $f"
  done

  # As docs/install.md tells a sysop: a writable copy of the sample, EZY at it.
  sys="$work/harbour-$cc"
  cp -r "$root/share/duolin/sample" "$sys"
  chmod -R u+w "$sys"
  cp "$sys/exitinfo.example" "$sys/exitinfo.1"
  # The caller types once the chat has begun (keys before it are purged) and
  # ends it once the line is logged: no guessing how long a loaded machine takes.
  keys="$work/keys-$cc"
  mkfifo "$keys"
  (cd "$sys" && EZY="$sys" exec timeout 60 "$root/bin/duolin" --line=stdio --terminal=none /F \
    <"$keys" >"$work/out" 2>"$work/err") &
  door=$!
  exec 3<>"$keys"
  if ! until_in "SysOp forced chat" "$sys/KQLOG.1" "$door"; then
    kill "$door" 2>/dev/null || true
    cat "$work/err" >&2
    fail "the chat did not begin"
  fi
  printf 'Hello from Ada\r' >&3
  until_in "USER : Hello from Ada" "$sys/DUOLIN1.LOG" "$door" || true  # checked below
  printf '\021' >&3
  rc=0
  wait "$door" || rc=$?
  exec 3>&-
  [ "$rc" -eq 0 ] || { cat "$work/err" >&2; fail "the installed duolin ended with exit code $rc"; }
  grep -qa "DUOLIN version 0.20" "$work/out" || fail "no closing screen for the caller"
  grep -q "USER : Hello from Ada" "$sys/DUOLIN1.LOG" || fail "the chat log does not hold the caller's line"
  cmp -s "$sys/exitinfo.1" "$sys/exitinfo.example" && fail "the caller's record was not written back"
  echo "check-install ($cc): built, installed and ran the sample system"
done
