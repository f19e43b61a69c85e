#!/usr/bin/env bash
# Runs every test: the unit, session and end-to-end tests under
# AddressSanitizer and UndefinedBehaviorSanitizer, the installed programs on
# the sample system, then a short run of each fuzz target (clang, libFuzzer).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc)

python3 "$here/scripts/check-layers.py"
# The benchmarks are not built here: they are never run under the sanitizers.
DUOLIN_NEEDS=test "$here/scripts/setup.sh" "$here/build-test" -DDUOLIN_SANITIZE=ON -DDUOLIN_WERROR=ON \
  -DCMAKE_BUILD_TYPE=Debug -DDUOLIN_BENCH=OFF
# The code as .clang-format has it (clang-format came with the set-up above).
unformatted=$(cd "$here" && git ls-files '*.cpp' '*.h' '*.c' | while read -r f; do
  clang-format --dry-run -Werror "$f" >/dev/null 2>&1 || echo "$f"
done)
if [ -n "$unformatted" ]; then
  echo "these files differ from .clang-format (clang-format -i them):" >&2
  echo "$unformatted" >&2
  exit 1
fi
# Twice as many tests as processors (at most 16): the end-to-end tests
# spend most of their time waiting on the door's clock, not computing.
tests_at_once=$((jobs * 2 > 16 ? 16 : jobs * 2))
ctest --test-dir "$here/build-test" --output-on-failure --no-tests=error -j"$tests_at_once" </dev/null

# A packager's build: Release without tests, GCC and clang, installed and run.
"$here/scripts/check-install.sh"
# The installed door again at the first and the last second of an hour: a
# session's first minute is charged whatever the clock says.
for at in :00:05 :59:59; do DUOLIN_CHECK_AT=$at "$here/scripts/check-install.sh" gcc; done

# The benchmarks build as they are run, plain Release (so their code keeps
# building); they are run by hand from build-bench/bench/.
bench_targets="session_bench paste_bench page_bench ansi_bench echo_floor scale_bench mailbox_bench web_bench redraw_bench"
DUOLIN_NEEDS=test DUOLIN_TARGETS="$bench_targets" "$here/scripts/setup.sh" "$here/build-bench" \
  -DCMAKE_BUILD_TYPE=Release -DDUOLIN_WERROR=ON

# Only the fuzz targets are built with clang (the tests were built above).
fuzzers=$(cd "$here/tests/fuzz" && ls fuzz_*.cpp | sed 's/\.cpp$//')
CC=clang CXX=clang++ DUOLIN_NEEDS=test DUOLIN_TARGETS="$fuzzers" "$here/scripts/setup.sh" "$here/build-fuzz" -DDUOLIN_FUZZ=ON \
  -DDUOLIN_BENCH=OFF -DDUOLIN_WERROR=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo
seconds=${DUOLIN_FUZZ_SECONDS:-20}
# Several fuzz targets at a time, one per processor (at most 6): each still
# gets its whole time on a processor of its own. A failing one leaves its
# name in build-fuzz/failed.
fuzz_at_once=$((jobs > 6 ? 6 : jobs))
failed="$here/build-fuzz/failed"
rm -f "$failed"
fuzz() {
  local f=$1 name corpus seeds=()
  name=$(basename "$f")
  corpus="$here/build-fuzz/corpus/$name"
  mkdir -p "$corpus"
  if [ -d "$here/tests/fuzz/seeds/$name" ]; then seeds=("$here/tests/fuzz/seeds/$name"); fi
  echo "fuzzing $name for ${seconds}s"
  if ! "$f" -max_total_time="$seconds" -print_final_stats=0 "$corpus" "${seeds[@]}" </dev/null 2>"$corpus.log"; then
    echo "$name" >>"$failed"
  fi
}
for f in "$here"/build-fuzz/tests/fuzz_*; do
  [ -x "$f" ] || continue
  while [ "$(jobs -rp | wc -l)" -ge "$fuzz_at_once" ]; do wait -n || true; done
  fuzz "$f" &
done
wait
if [ -s "$failed" ]; then
  while read -r name; do
    echo "$name failed:"
    tail -50 "$here/build-fuzz/corpus/$name.log"
  done <"$failed"
  exit 1
fi
echo "all tests passed"
