#!/usr/bin/env bash
# Runs every test: the unit, session and end-to-end tests under
# AddressSanitizer and UndefinedBehaviorSanitizer, the installed programs on
# the sample system, then a short run of each fuzz target (clang, libFuzzer).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc)

python3 "$here/scripts/check-layers.py"
"$here/scripts/setup.sh" "$here/build-test" -DDUOLIN_SANITIZE=ON -DDUOLIN_WERROR=ON -DCMAKE_BUILD_TYPE=Debug
ctest --test-dir "$here/build-test" --output-on-failure --no-tests=error -j"$jobs" </dev/null

# A packager's build: Release without tests, GCC and clang, installed and run.
"$here/scripts/check-install.sh"

# Only the fuzz targets are built with clang (the tests were built above).
fuzzers=$(cd "$here/tests/fuzz" && ls fuzz_*.cpp | sed 's/\.cpp$//')
CC=clang CXX=clang++ DUOLIN_TARGETS="$fuzzers" "$here/scripts/setup.sh" "$here/build-fuzz" -DDUOLIN_FUZZ=ON \
  -DDUOLIN_BENCH=OFF -DDUOLIN_WERROR=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo
seconds=${DUOLIN_FUZZ_SECONDS:-20}
for f in "$here"/build-fuzz/tests/fuzz_*; do
  [ -x "$f" ] || continue
  name=$(basename "$f")
  corpus="$here/build-fuzz/corpus/$name"
  mkdir -p "$corpus"
  seeds=()
  [ -d "$here/tests/fuzz/seeds/$name" ] && seeds=("$here/tests/fuzz/seeds/$name")
  echo "fuzzing $name for ${seconds}s"
  "$f" -max_total_time="$seconds" -print_final_stats=0 "$corpus" "${seeds[@]}" </dev/null 2>"$corpus.log" ||
    { tail -50 "$corpus.log"; exit 1; }
done
echo "all tests passed"
