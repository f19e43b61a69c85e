#!/usr/bin/env bash
# The longer fuzz run: every fuzz target for DUOLIN_FUZZ_SECONDS (600) at
# once, DUOLIN_FUZZ_JOBS (all targets) running side by side, each on its
# corpus in build-fuzz/corpus/<target> (kept between runs, shared with the
# short run of scripts/test.sh) seeded from tests/fuzz/seeds/<target>.
# Prints per target: runs, runs per second, corpus entries before and after,
# coverage (edges, features), peak memory, and whether it found a crash
# (kept in build-fuzz/artifacts/). Exits non-zero when any target failed.
#
#   scripts/fuzz-long.sh [target ...]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build="$here/build-fuzz"
seconds=${DUOLIN_FUZZ_SECONDS:-600}

all=$(cd "$here/tests/fuzz" && ls fuzz_*.cpp | sed 's/\.cpp$//')
targets=("$@")
[ ${#targets[@]} -gt 0 ] || read -r -a targets <<<"$(echo $all)"
jobs=${DUOLIN_FUZZ_JOBS:-${#targets[@]}}

CC=clang CXX=clang++ DUOLIN_NEEDS=test DUOLIN_TARGETS="${targets[*]}" "$here/scripts/setup.sh" "$build" \
  -DDUOLIN_FUZZ=ON -DDUOLIN_BENCH=OFF -DDUOLIN_WERROR=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo
mkdir -p "$build/artifacts" "$build/fuzz-long"

count() { find "$1" -maxdepth 1 -type f | wc -l; }

run_one() {
  local name=$1
  local corpus="$build/corpus/$name" log="$build/fuzz-long/$name.log"
  mkdir -p "$corpus"
  local seeds=()
  [ -d "$here/tests/fuzz/seeds/$name" ] && seeds=("$here/tests/fuzz/seeds/$name")
  count "$corpus" >"$build/fuzz-long/$name.before"
  local rc=0
  "$build/tests/$name" -max_total_time="$seconds" -print_final_stats=1 -artifact_prefix="$build/artifacts/$name-" \
    "$corpus" "${seeds[@]}" </dev/null >"$log" 2>&1 || rc=$?
  echo "$rc" >"$build/fuzz-long/$name.rc"
}

echo "fuzzing ${#targets[@]} targets for ${seconds}s each, $jobs at a time"
running=0
for t in "${targets[@]}"; do
  run_one "$t" &
  running=$((running + 1))
  if [ "$running" -ge "$jobs" ]; then
    wait -n || true
    running=$((running - 1))
  fi
done
wait || true

failed=0
printf '%-18s %12s %9s %8s %8s %7s %7s %7s  %s\n' target runs runs/s corpus0 corpus cov ft rss_mb result
for t in "${targets[@]}"; do
  log="$build/fuzz-long/$t.log"
  stat() { sed -n "s/^stat::$1: *//p" "$log" | tail -1; }
  last=$(grep -E '^#[0-9]+' "$log" | tail -1 || true)
  cov=$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$last")
  ft=$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"$last")
  rc=$(cat "$build/fuzz-long/$t.rc")
  result=ok
  if [ "$rc" != 0 ]; then
    result="FAILED (exit $rc, see $log)"
    failed=1
  fi
  printf '%-18s %12s %9s %8s %8s %7s %7s %7s  %s\n' "$t" "$(stat number_of_executed_units)" \
    "$(stat average_exec_per_sec)" "$(cat "$build/fuzz-long/$t.before")" "$(count "$build/corpus/$t")" \
    "${cov:-?}" "${ft:-?}" "$(stat peak_rss_mb)" "$result"
done
exit "$failed"
