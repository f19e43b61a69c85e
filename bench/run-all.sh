#!/usr/bin/env bash
# Every figure of the benchmarks in one run, each next to its floor or goal:
#   - the door's own redraw work per key, inner and bottom-row wrap (redraw_bench,
#     in process on the simulated host);
#   - on every kind of line (socket pair, pty, telnet on TCP, an inherited TCP
#     socket with Nagle on): echo latency, the inner and bottom-row wrap p50/p99
#     against echo_floor sending the same bytes, the door's CPU per wrap, the
#     64 KB paste (time, bytes back per pasted byte, writes per read), system
#     calls per key; on the first kind also the idle chat with two consoles,
#     the large screen to caller and consoles, and resident memory of the door
#     and a console (session_bench);
#   - the paste into a forced chat, echoed and logged line for line (paste_bench);
#   - idle CPU and wake-ups at each waiting place: a chat, the reason prompt,
#     the page quiet and with a tune (page_bench);
#   - the scale run: 10, 50, 250 and 1000 idle doors (CPU % of one core,
#     wake-ups/s, RSS and PSS per door; more than 250 are systems of 250
#     nodes side by side) (scale_bench), 30 s each: a door that sleeps to
#     the minute wakes about twice in that time, or not at all.
#
#   bench/run-all.sh [BUILD_DIR] [--door PATH]
#
# BUILD_DIR is a Release build with the benchmarks (scripts/test.sh makes
# build-bench); --door measures another build's duolin (and the
# duolin-console beside it) with this build's harnesses. Run it pinned off
# cores another measurement uses, e.g. taskset -c 2-14 bench/run-all.sh.
# DUOLIN_BENCH_COUNTS overrides the scale run's door counts (a machine whose
# process or file limits do not fit 1000 doors).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=$here/build-bench
door=()
while [ $# -gt 0 ]; do
  case $1 in
    --door) door=(--door "$2"); shift 2 ;;
    *) build=$1; shift ;;
  esac
done
b=$build/bench
for t in redraw_bench session_bench paste_bench page_bench scale_bench echo_floor; do
  [ -x "$b/$t" ] || { echo "run-all: $b/$t is not built (scripts/test.sh builds build-bench)" >&2; exit 1; }
done
counts=${DUOLIN_BENCH_COUNTS:-10,50,250,1000}
# A thousand doors need a descriptor each in the harness, and processes.
need_fds=$((${counts##*,} * 2 + 64))
if [ "$(ulimit -Hn)" != unlimited ] && [ "$(ulimit -Hn)" -lt "$need_fds" ]; then
  echo "run-all: open files limited to $(ulimit -Hn); the scale run needs about $need_fds" >&2
fi
ulimit -n "$(ulimit -Hn)" 2>/dev/null || true

section() { printf '\n== %s\n' "$*"; }
echo "DUOLIN benchmarks, $(date -u '+%F %T') UTC, $(nproc) processors, build $build${door:+, door ${door[1]}}"
section "the door's own redraw work (in process, simulated host: this build's code, whatever --door says)"
"$b/redraw_bench" --reps 20000
section "every line kind against echo_floor"
"$b/session_bench" --keys 2000 --typing-keys 200 --wraps 300 --idle-seconds 20 --strace-keys 500 \
  --charsets cp437 "${door[@]}"
section "the paste into a forced chat, echoed and logged"
"$b/paste_bench" "${door[@]}"
section "idle at each waiting place, and paging"
"$b/page_bench" --seconds 20 "${door[@]}"
section "the scale run (idle doors in forced chats, no consoles)"
"$b/scale_bench" --counts "$counts" --idle-seconds 30 "${door[@]}"
