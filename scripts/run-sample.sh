#!/usr/bin/env bash
# Builds DUOLIN and runs a real session on a copy of the sample system
# (data/sample/ copied to build/sample-run/).
#
#   scripts/run-sample.sh          a caller over telnet on a loopback port and the sysop's
#                                  duolin-console, side by side in tmux (a local session
#                                  in this terminal when tmux is not there)
#   scripts/run-sample.sh local    a local session in this terminal: you are the sysop
#
# Without arguments the caller pages the sysop; further arguments go to duolin, e.g.
# "scripts/run-sample.sh /F" or "scripts/run-sample.sh local /F" for a forced chat.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
"$here/scripts/setup.sh" "$here/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF

mode=duo
if [ $# -gt 0 ] && [ "$1" = local ]; then
  mode=local
  shift
fi
command -v tmux >/dev/null || mode=local

run="$here/build/sample-run"
rm -rf "$run"
cp -r "$here/data/sample" "$run"
door="$here/build/duolin"
console="$here/build/duolin-console"
export EZY="$run"
export DUOLIN_CONSOLE_DIR="$run/consoles"
cd "$run"

if [ "$mode" = local ]; then
  exec "$door" "$@"
fi

# A remote caller on node 1: the sample caller's EXITINFO record. The caller pages
# the sysop (give /F for a forced chat instead).
cp exitinfo.example exitinfo.1
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
session="duolin-sample-$$"
q() { printf '%q ' "$@"; }

tmux new-session -d -s "$session" -x 200 -y 30 -n door \
  "$(q "$door" --line=tcp:127.0.0.1:"$port" --terminal=none "$@"); echo \"duolin ended with exit code \$?\"; sleep 3"
tmux set-option -t "$session" remain-on-exit off >/dev/null
caller_cmd="sleep 0.5; python3 $(q "$here/scripts/caller.py") 127.0.0.1 $port; sleep 2"
sysop_cmd="for i in \$(seq 100); do $(q "$console") 1 && break; sleep 0.2; done"
if [ "$(tput cols 2>/dev/null || echo 80)" -ge 161 ]; then
  tmux new-window -t "$session" -n sample "$caller_cmd"
  tmux split-window -h -t "$session:sample" "$sysop_cmd"
  tmux select-pane -t "$session:sample.1"
else
  # Too narrow for both side by side: one window each (Ctrl-b n / Ctrl-b p to switch).
  tmux new-window -t "$session" -n caller "$caller_cmd"
  tmux new-window -t "$session" -n sysop "$sysop_cmd"
fi
if [ -n "${TMUX:-}" ]; then
  exec tmux switch-client -t "$session"
fi
exec tmux attach -t "$session"
