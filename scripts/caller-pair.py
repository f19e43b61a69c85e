#!/usr/bin/env python3
"""Runs duolin with a caller on a loopback socket pair.

The door gets one end of a socket pair as its line (--line=fd:3) and this
terminal as the sysop's screen. The other end is relayed to a Unix socket;
a caller's terminal attaches to it with socat. Under tmux (started here when
it is installed) the caller's terminal opens in a pane beside the sysop's.
"""
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import threading


def relay(listener, door_end):
    conn, _ = listener.accept()
    def pump(src, dst):
        try:
            while True:
                data = src.recv(65536)
                if not data:
                    break
                dst.sendall(data)
        except OSError:
            pass
        finally:
            try:
                dst.shutdown(socket.SHUT_WR)
            except OSError:
                pass
    threading.Thread(target=pump, args=(conn, door_end), daemon=True).start()
    pump(door_end, conn)


def main():
    door = sys.argv[1]
    args = sys.argv[2:]
    if "TMUX" not in os.environ and shutil.which("tmux") and not os.environ.get("DUOLIN_NO_TMUX"):
        # Restart inside tmux so both sides are visible at once.
        cmd = [sys.executable, os.path.abspath(__file__), door] + args
        os.execvp("tmux", ["tmux", "new-session", "-x", "200", "-y", "30"] + [" ".join(map(quote, cmd))])
    path = os.path.join(tempfile.mkdtemp(prefix="duolin-caller-"), "line")
    listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    listener.bind(path)
    listener.listen(1)
    door_end, ours = socket.socketpair()
    threading.Thread(target=relay, args=(listener, ours), daemon=True).start()
    caller_cmd = "socat -,raw,echo=0 UNIX-CONNECT:" + path
    if "TMUX" in os.environ:
        subprocess.call(["tmux", "split-window", "-h", "-d", caller_cmd])
    else:
        print("caller: run in another terminal:  " + caller_cmd)
    # The socket pair has carrier from the start; what the door sends before
    # the caller attaches waits in the socket buffer.
    os.dup2(door_end.fileno(), 3)
    os.set_inheritable(3, True)
    proc = subprocess.Popen([door, "--line=fd:3"] + args, pass_fds=(3,))
    sys.exit(proc.wait())


def quote(s):
    return "'" + s.replace("'", "'\\''") + "'"


if __name__ == "__main__":
    main()
