#!/usr/bin/env bash
# Builds DUOLIN and runs a real session on a copy of the sample system.
#   scripts/run-sample.sh            a local session in this terminal (the sysop's side)
#   scripts/run-sample.sh caller     a caller over a loopback socket pair: this terminal is the
#                                    caller's, the sysop's screen runs in a tmux window beside it
# Extra arguments after the mode go to duolin (for example /F for a forced chat).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
"$here/scripts/setup.sh" "$here/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDUOLIN_TESTS=OFF -DDUOLIN_BENCH=OFF

mode=${1:-local}
[ $# -gt 0 ] && shift
run="$here/build/sample-run"
rm -rf "$run"
cp -r "$here/data/sample" "$run"
export EZY="$run"
cd "$run"

case "$mode" in
  local)
    exec "$here/build/duolin" "$@"
    ;;
  caller)
    # The sample caller's EXITINFO record makes node 1 a remote session.
    cp exitinfo.example exitinfo.1
    exec python3 "$here/scripts/caller-pair.py" "$here/build/duolin" "$@"
    ;;
  *)
    echo "usage: $0 [local|caller] [duolin options]" >&2
    exit 2
    ;;
esac
