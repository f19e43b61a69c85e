#!/usr/bin/env bash
# Checks DUOLIN as a packager and a sysop get it.
#
#   gcc, clang  a Release build without tests (warnings are errors), staged
#               with cmake --install (DESTDIR), the installed door run on a copy
#               of the installed sample: a forced chat with a caller on
#               standard input and output who types a line and ends with Ctrl-Q.
#   deb         the Debian package built from a clean clone of the committed
#               tree (dpkg-buildpackage, the tests skipped: test.sh ran them),
#               lintian (any error fails), the package unpacked into a
#               temporary root (dpkg -x; it has no maintainer scripts), its
#               files and manual pages checked, and its door run on the sample
#               set up as docs/install.md says: the caller pages and the sysop
#               answers from the installed duolin-console (in tmux).
#
#   scripts/check-install.sh [gcc|clang|deb ...]     (all three when none is named)
#
# DUOLIN_CHECK_AT=:MM:SS runs the gcc and clang legs' door on a clock that
# starts at that minute and second of the current hour (faketime), so the
# minute accounting is seen at the turn of an hour and of a minute too.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
legs=("$@")
[ ${#legs[@]} -gt 0 ] || legs=(gcc clang deb)
work=$(mktemp -d)
tmux_sock="$work/tmux.sock"
# The script's own exit status stays what the checks made it: a tmux server
# that is already gone (its socket file left behind) is no failure.
cleanup() {
  if [ -S "$tmux_sock" ]; then tmux -S "$tmux_sock" kill-server 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

cc=""
fail() { echo "check-install ($cc${DUOLIN_CHECK_AT:+ at $DUOLIN_CHECK_AT}): $*" >&2; exit 1; }
clock=()
if [ -n "${DUOLIN_CHECK_AT:-}" ]; then
  [[ $DUOLIN_CHECK_AT =~ ^:[0-5][0-9]:[0-5][0-9]$ ]] || { echo "DUOLIN_CHECK_AT is :MM:SS" >&2; exit 2; }
  command -v faketime >/dev/null || { echo "check-install: DUOLIN_CHECK_AT needs faketime" >&2; exit 1; }
  # Only the wall clock moves; the door's waits keep the real monotonic clock.
  clock=(env FAKETIME_DONT_FAKE_MONOTONIC=1 faketime "$(date +'%F %H')$DUOLIN_CHECK_AT")
fi
# Whether the text shows up in the file within a minute, while process $3 runs.
until_in() {
  for _ in $(seq 600); do
    grep -qaF "$1" "$2" 2>/dev/null && return 0
    kill -0 "$3" 2>/dev/null || break
    sleep 0.1
  done
  grep -qaF "$1" "$2" 2>/dev/null
}
# Whether the text shows up on the console's tmux pane within a minute.
until_on_console() {
  for _ in $(seq 600); do
    tmux -S "$tmux_sock" capture-pane -p -t console 2>/dev/null | grep -qaF "$1" && return 0
    sleep 0.1
  done
  return 1
}

staged() {
  case $cc in
    gcc) export CC=gcc CXX=g++ ;;
    clang) export CC=clang CXX=clang++ ;;
  esac
  build="$here/build-install-$cc"
  # Warnings fail the build here: a plain build must not meet any.
  # The usual bin directory, whatever the prefix-top step below left.
  cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DDUOLIN_WERROR=ON \
    -DCMAKE_INSTALL_BINDIR=bin >/dev/null
  if grep -qiE '^(GTest|GMock|VTERM|benchmark)[^:]*:' "$build/CMakeCache.txt"; then
    fail "a build without tests looked for a test tool"
  fi
  cmake --build "$build" -j"$(nproc)" >/dev/null
  stage="$work/$cc"
  DESTDIR="$stage" cmake --install "$build" --prefix /usr >/dev/null
  root="$stage/usr"
  for f in bin/duolin bin/duolin-console share/doc/duolin/README.md share/doc/duolin/install.md \
           share/duolin/sample/CONFIG.EZY share/duolin/sample/orvane.ctl share/duolin/sample/TXT/KQEKG.ANS \
           share/man/man1/duolin.1 share/man/man1/duolin-console.1 share/man/man1/duolin-send.1 \
           share/man/man1/duolin-web.1 share/duolin/web/list.html share/duolin/web/console.js \
           share/doc/duolin/LICENSE libexec/duolin/duolin-mksample libexec/duolin/duolin-replay; do
    [ -e "$root/$f" ] || fail "not installed: $f"
  done
  only_programs "$root/bin"

  # As docs/install.md tells a sysop: a writable copy of the sample, EZY and
  # the door's home at it.
  sys="$work/harbour-$cc"
  cp -r "$root/share/duolin/sample" "$sys"
  chmod -R u+w "$sys"
  cp "$sys/exitinfo.example" "$sys/exitinfo.1"
  # The caller types once the chat has begun (keys before it are purged) and
  # ends it once the line is logged: no guessing how long a loaded machine takes.
  keys="$work/keys-$cc"
  mkfifo "$keys"
  (cd "$sys" && EZY="$sys" DUOLIN_HOME="$sys" exec "${clock[@]}" timeout 60 "$root/bin/duolin" --line=stdio --terminal=none /F \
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
  echo "check-install ($cc): built, installed and ran the sample system${DUOLIN_CHECK_AT:+ (clock at $DUOLIN_CHECK_AT)}"

  # A small BBS in front of the door installed into a prefix of its own, the
  # door's home set up as docs/bbs-setup.md says: a telnet caller on a UTF-8
  # terminal pages through DOOR32.SYS and is back at the menu afterwards.
  # Debian's pyte goes with Debian's python3.
  /usr/bin/python3 -c 'import pyte' 2>/dev/null || fail "python3-pyte is not installed (scripts/setup.sh installs it)"
  prefix="$work/prefix-$cc"
  cmake --install "$build" --prefix "$prefix" >/dev/null
  mkdir "$work/small-bbs-$cc"
  /usr/bin/python3 "$here/tests/small-bbs/small_bbs.py" "$prefix" "$here" "$work/small-bbs-$cc" ||
    fail "the small BBS's caller did not get through the door and back"

  # A prefix that holds the programs at its top (docs/install.md, "Without a
  # package"): duolin-web finds its browser files there as well.
  if [ -z "${DUOLIN_CHECK_AT:-}" ]; then
    top="$work/opt-$cc"
    cmake -S "$here" -B "$build" -DCMAKE_INSTALL_BINDIR=. >/dev/null
    cmake --build "$build" -j"$(nproc)" >/dev/null
    cmake --install "$build" --prefix "$top" >/dev/null
    cmake -S "$here" -B "$build" -DCMAKE_INSTALL_BINDIR=bin >/dev/null
    mkdir -m 700 "$work/web-$cc"
    timeout 60 "$top/duolin-web" --listen=127.0.0.1:0 --dir="$work/web-$cc" \
      --token-file="$work/web-$cc/token" >"$work/web-out-$cc" 2>"$work/web-err-$cc" &
    web=$!
    found=0
    until_in "?token=" "$work/web-out-$cc" "$web" && found=1
    kill "$web" 2>/dev/null || true
    wait "$web" 2>/dev/null || true
    [ $found -eq 1 ] || { cat "$work/web-err-$cc" >&2; fail "duolin-web at the top of its prefix did not start"; }
    echo "check-install ($cc): duolin-web at the top of its prefix finds its browser files"
  fi
}


# The user's programs are these three; the developers' tools are elsewhere.
only_programs() {
  local found
  found=$(cd "$1" && ls | tr '\n' ' ')
  [ "$found" = "duolin duolin-console duolin-send duolin-web " ] ||
    fail "$1 holds $found, not duolin duolin-console duolin-send duolin-web"
}

package() {
  command -v dpkg-buildpackage >/dev/null || fail "dpkg-buildpackage is not installed (dpkg-dev)"
  command -v lintian >/dev/null || fail "lintian is not installed"
  if [ -n "$(git -C "$here" status --porcelain --untracked-files=no)" ]; then
    echo "check-install (deb): the package is built from the last commit; uncommitted changes are not in it"
  fi
  local src="$work/deb/duolin"
  git clone -q --no-local "$here" "$src"
  # The tests ran under the sanitizers already: none here (nocheck), and
  # none of their packages needed (the nocheck profile).
  # With Debian's own compiler, as the archive builds it (a clang build's
  # DWARF 5 is more than bookworm's dwz takes).
  (cd "$src" && unset CC CXX && DEB_BUILD_OPTIONS="nocheck parallel=$(nproc)" dpkg-buildpackage -us -uc -b -Pnocheck \
    >"$work/deb/build.log" 2>&1) || { tail -40 "$work/deb/build.log" >&2; fail "dpkg-buildpackage failed"; }
  local version deb
  version=$(cd "$src" && dpkg-parsechangelog -S Version)
  deb="$work/deb/duolin_${version}_$(dpkg-architecture -qDEB_HOST_ARCH).deb"
  [ -f "$deb" ] || fail "no $(basename "$deb") built"
  grep -q "warning:" "$work/deb/build.log" && { grep "warning:" "$work/deb/build.log" >&2; fail "the package's build has compiler warnings"; }
  local lint=0
  lintian --fail-on error --display-info --show-overrides "$deb" >"$work/deb/lintian.log" 2>&1 || lint=$?
  echo "check-install (deb): lintian $(basename "$deb"): $(grep -c '^[EWIPXO]:' "$work/deb/lintian.log") tag(s)"
  grep -v "not recommended" "$work/deb/lintian.log" | sed 's/^/  /'
  [ "$lint" -eq 0 ] || fail "lintian found an error (exit code $lint)"

  local root="$work/root"
  dpkg -x "$deb" "$root"
  for f in usr/bin/duolin usr/share/doc/duolin/copyright usr/share/doc/duolin/install.md \
           usr/share/duolin/sample/orvane.ctl usr/share/duolin/caller.py usr/share/duolin/web/console.html; do
    # dh_compress gzips the larger docs
    [ -e "$root/$f" ] || [ -e "$root/$f.gz" ] || fail "not in the package: /$f"
  done
  only_programs "$root/usr/bin"
  for page in duolin duolin-console duolin-send duolin-web; do
    local man="$root/usr/share/man/man1/$page.1.gz"
    [ -f "$man" ] || fail "no manual page $page(1)"
    mandoc -Tlint -W warning "$man" || fail "mandoc: $page(1) has warnings"
    local said
    said=$(MANWIDTH=80 man --warnings -l "$man" 2>&1 >/dev/null) || fail "man -l $page(1) failed"
    [ -z "$said" ] || fail "man -l $page(1): $said"
    MANWIDTH=80 man -l "$man" 2>/dev/null | grep -q "^NAME" || fail "man -l $page(1) renders no NAME"
  done
  "$root/usr/bin/duolin" --version | grep -qF "duolin (DUOLIN) $version" || fail "duolin --version is not $version"
  page_session "$root/usr"
  echo "check-install (deb): built $(basename "$deb"), lintian clean of errors, unpacked, paged and answered"
}

# The door of an installed tree as a BBS runs it, its home set up from the
# installed sample as docs/install.md says ("The door's home"), started
# in a node directory with the BBS's DORINFO1.DEF: the caller on standard
# input and output pages, the sysop answers from duolin-console in tmux, both
# sides type, the caller ends the chat.
page_session() {
  local usr=$1
  command -v tmux >/dev/null || fail "tmux is not installed (it runs the console)"
  local home="$work/srv-duolin" node="$work/node1"
  install -d "$home"
  (cd "$usr/share/duolin/sample" && cp -r orvane.ctl KQPAGE.ANS FOGHORN.KQP HARBOUR.KQP LIGHTHOUSE.KQP \
    duolin0.cfg duolin1.cfg Duolin0.ans Duolin1.ans DUOLIN.STA DUOLIN.MAC TXT ANIM "$home/")
  mkdir "$node"
  cp "$usr/share/duolin/sample/DORINFO1.DEF" "$node/"  # what the BBS writes for its caller
  local consoles="$work/consoles"
  mkdir -m 700 "$consoles"
  local keys="$work/page-keys"
  mkfifo "$keys"
  (cd "$node" && DUOLIN_CONSOLE_DIR="$consoles" DUOLIN_SPEAKER=none exec timeout 90 "$usr/bin/duolin" \
    --home="$home" --line=stdio --terminal=none /N1 "/D$node/DORINFO1.DEF" \
    <"$keys" >"$work/page-out" 2>"$work/page-err") &
  local door=$!
  exec 4<>"$keys"
  if ! until_in "[DUOLIN] Paged SysOp" "$home/KQLOG.1" "$door"; then
    cat "$work/page-err" >&2
    fail "the page did not begin"
  fi
  tmux -S "$tmux_sock" -f /dev/null new-session -d -s check -n console -x 100 -y 30 \
    "DUOLIN_CONSOLE_DIR='$consoles' '$usr/bin/duolin-console' --sound=off 1; sleep 60"
  printf 'A word, please\r' >&4
  until_on_console "PAGES" || { tmux -S "$tmux_sock" capture-pane -p -t console >&2; fail "the console does not show the page"; }
  tmux -S "$tmux_sock" send-keys -t console Enter
  until_in "[DUOLIN] SysOp answered request" "$home/KQLOG.1" "$door" || fail "the console's Enter did not answer"
  tmux -S "$tmux_sock" send-keys -t console -l "Hello Ada"
  tmux -S "$tmux_sock" send-keys -t console Enter
  printf 'Hello from Ada\r' >&4
  until_in "USER : Hello from Ada" "$home/DUOLIN1.LOG" "$door" || true  # checked below
  until_in "SYSOP: Hello Ada" "$home/DUOLIN1.LOG" "$door" || true
  printf '\021' >&4
  local rc=0
  wait "$door" || rc=$?
  exec 4>&-
  [ "$rc" -eq 0 ] || { cat "$work/page-err" >&2; fail "the installed door ended with exit code $rc"; }
  grep -q "USER : Hello from Ada" "$home/DUOLIN1.LOG" || fail "the chat log does not hold the caller's line"
  grep -q "SYSOP: Hello Ada" "$home/DUOLIN1.LOG" || fail "the chat log does not hold the sysop's line"
  grep -qa "A word, please" "$work/page-out" || fail "the caller did not see the reason typed"
  grep -qa "DUOLIN version 0.20" "$work/page-out" || fail "no closing screen for the caller"
  [ "$(ls "$node")" = "DORINFO1.DEF" ] || fail "the door wrote into the node directory: $(ls "$node")"
  tmux -S "$tmux_sock" kill-server 2>/dev/null || true
}

for cc in "${legs[@]}"; do
  case $cc in
    gcc | clang) staged ;;
    deb) package ;;
    *) echo "check-install: gcc, clang or deb, not $cc" >&2; exit 2 ;;
  esac
done
