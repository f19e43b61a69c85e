#!/usr/bin/env bash
# Builds DUOLIN and runs a real session on a copy of the sample system
# (data/sample/ copied to build/sample-run/).
#
#   scripts/run-sample.sh          a caller over telnet on a loopback port and the sysop's
#                                  duolin-console, in tmux (side by side when the terminal
#                                  has 161 columns, else one window each); a local session
#                                  in this terminal when tmux is not there
#   scripts/run-sample.sh local    a local session in this terminal: you are the sysop
#
# Without arguments the caller pages the sysop; further arguments go to duolin, e.g.
# "scripts/run-sample.sh /F" or "scripts/run-sample.sh local /F" for a forced chat.
# Only what the run needs is installed (no test tools), with root or sudo.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
DUOLIN_NEEDS=sample "$here/scripts/setup.sh" "$here/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF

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
# The sample is also the door's home: its screens, tunes and animations.
export DUOLIN_HOME="$run"
export DUOLIN_CONSOLE_DIR="$run/consoles"
# The screens are CP437 drawn as Unicode: without a UTF-8 locale the frames
# would come out as line-drawing garbage.
utf8=()
case "$(locale charmap 2>/dev/null || true)" in
  UTF-8) ;;
  *)
    export LANG=C.UTF-8 LC_ALL=C.UTF-8
    utf8=(LANG=C.UTF-8 LC_ALL=C.UTF-8)
    ;;
esac
cd "$run"

said_end() {
  local code=$1
  echo
  if [ "$code" = 0 ]; then
    echo "The sample session ended: duolin's exit code 0, an orderly end."
  else
    echo "The sample session ended: duolin's exit code $code (see $run/error.kq)."
  fi
  echo "Its logs: $run/KQLOG.1 (the node) and $run/DUOLIN1.LOG (the chat)."
}

if [ "$mode" = local ]; then
  set +e
  "$door" "$@"
  code=$?
  set -e
  said_end "$code"
  exit "$code"
fi

# A remote caller on node 1: the sample caller's EXITINFO record. The caller pages
# the sysop (give /F for a forced chat instead).
cp exitinfo.example exitinfo.1
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
session="duolin-sample-$$"
exit_file="$run/duolin.exit"
q() { printf '%q ' "$@"; }
env_cmd="env ${utf8[*]} EZY=$(q "$run") DUOLIN_HOME=$(q "$run") DUOLIN_CONSOLE_DIR=$(q "$DUOLIN_CONSOLE_DIR")"
attach_hint="DUOLIN_CONSOLE_DIR=$(q "$DUOLIN_CONSOLE_DIR")$(q "$console")1"

# The door's window: when the door ends, its exit code is kept and the whole
# sample session closes.
door_cmd="$env_cmd $(q "$door" --line=tcp:127.0.0.1:"$port" --terminal=none "$@"); echo \$? > $(q "$exit_file"); sleep 1; tmux kill-session -t $session"
caller_cmd="sleep 0.5; $env_cmd python3 $(q "$here/scripts/caller.py") 127.0.0.1 $port; sleep 2"
# The sysop's pane: after Ctrl-] d the console can be attached again.
sysop_cmd="for i in \$(seq 100); do $env_cmd $(q "$console") 1 && break; sleep 0.2; done
while true; do echo; echo 'duolin-console detached. Enter attaches again; from any other terminal: $attach_hint'
read -r _ || exit 0; $env_cmd $(q "$console") 1; done"

tmux -u new-session -d -s "$session" -x 200 -y 30 -n door "$door_cmd"
# When the sample ends, a tmux user goes back to their own session rather
# than out of tmux.
tmux set-option -t "$session" detach-on-destroy off >/dev/null
if [ "$(tput cols 2>/dev/null || echo 80)" -ge 161 ]; then
  tmux new-window -t "$session" -n sample "$caller_cmd"
  tmux split-window -h -t "$session:sample" "$sysop_cmd"
  tmux select-pane -t "$session:sample.1"
else
  # Too narrow for both side by side: one window each (Ctrl-b n / Ctrl-b p to switch).
  tmux new-window -t "$session" -n caller "$caller_cmd"
  tmux new-window -t "$session" -n sysop "$sysop_cmd"
fi
echo "The sample runs in the tmux session $session: the caller pages the sysop."
echo "The caller ends a chat with Ctrl-Q, the sysop with Esc; then the session closes."
if [ -n "${TMUX:-}" ]; then
  tmux switch-client -t "$session" || true
  # Back here once the sample's session is gone.
  while tmux has-session -t "$session" 2>/dev/null; do sleep 1; done
else
  tmux -u attach -t "$session" || true
fi
if tmux has-session -t "$session" 2>/dev/null; then
  echo "You left the sample running; back to it: tmux attach -t $session"
  echo "The sysop's console alone: $attach_hint"
  exit 0
fi
code=$(cat "$exit_file" 2>/dev/null || echo unknown)
said_end "$code"
[ "$code" = 0 ]
