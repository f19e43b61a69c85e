#!/usr/bin/python3
"""A small BBS of the tests' own, with the installed door behind it.

It listens on loopback and takes one telnet caller, whose terminal is a
UTF-8 terminal emulator (pyte) that answers the door's questions as a real
one does; no character set is given anywhere. From its menu the caller
picks the chat door: the BBS writes DOOR32.SYS into the node's directory and
starts the installed door there as docs/bbs-setup.md says (its home set up
by that page's own commands), the caller's socket inherited. The caller
pages, the sysop answers from duolin-console (on a pty, also read through
pyte), both type, the caller ends the chat with Ctrl-Q. Then the BBS must see
exit code 0, the caller's connection still open, and the caller must be
back at the menu.

    small_bbs.py PREFIX SOURCE_DIR WORK_DIR

PREFIX is the installed tree (cmake --install --prefix), SOURCE_DIR the
source tree (for docs/bbs-setup.md), WORK_DIR an empty scratch directory.
Every wait looks for what it wants and gives up after a deadline.
"""
import fcntl
import os
import re
import select
import shlex
import socket
import subprocess
import struct
import sys
import termios
import time

import pyte

DEADLINE = 60.0
CHILDREN = []  # the door and the console, ended when the test fails


def fail(what, *screens):
    for child in CHILDREN:
        if child.poll() is None:
            child.kill()
            child.wait()
    print("small-bbs: " + what, file=sys.stderr)
    for name, screen in screens:
        print("--- %s ---" % name, file=sys.stderr)
        print("\n".join(screen.display), file=sys.stderr)
    sys.exit(1)


class Terminal:
    """A UTF-8 terminal emulator on a byte stream: it answers the cursor
    position request as a terminal does, and skips telnet commands when the
    stream is a telnet connection."""

    def __init__(self, write, telnet, cols=80, rows=25):
        self.screen = pyte.Screen(cols, rows)
        self.screen.write_process_input = lambda text: write(text.encode())
        self.stream = pyte.ByteStream(self.screen)
        self.telnet = telnet
        self.iac = b""
        self.raw = b""

    def feed(self, data):
        self.raw += data
        if self.telnet:
            out = bytearray()
            for b in data:
                if self.iac:
                    self.iac += bytes([b])
                    # IAC x, IAC WILL/WONT/DO/DONT x; IAC IAC is a 0xFF byte.
                    if self.iac == b"\xff\xff":
                        out.append(0xFF)
                        self.iac = b""
                    elif len(self.iac) == 3 or (len(self.iac) == 2 and b < 251):
                        self.iac = b""
                elif b == 0xFF:
                    self.iac = b"\xff"
                else:
                    out.append(b)
            data = bytes(out)
        self.stream.feed(data)

    def text(self):
        return "\n".join(self.screen.display)


class Loop:
    """Reads every source into its terminal until a condition holds."""

    def __init__(self):
        self.sources = {}  # fd -> Terminal

    def add(self, fd, term):
        self.sources[fd] = term

    def until(self, what, cond, deadline=DEADLINE):
        end = time.monotonic() + deadline
        while not cond():
            left = end - time.monotonic()
            if left <= 0:
                return False
            ready, _, _ = select.select(list(self.sources), [], [], min(left, 0.2))
            for fd in ready:
                try:
                    data = os.read(fd, 65536)
                except OSError:
                    data = b""
                if data:
                    self.sources[fd].feed(data)
                else:
                    del self.sources[fd]
        return True


def in_file(path, text):
    try:
        with open(path, "rb") as f:
            return text.encode("cp437") in f.read()
    except OSError:
        return False


def set_up_home(prefix, source, home):
    """The door's home, made by the commands docs/bbs-setup.md gives (as the
    user running this test, who stands for the BBS's user)."""
    doc = open(os.path.join(source, "docs", "bbs-setup.md"), encoding="utf-8").read()
    cp = re.search(r"^    cp -r (.+) /srv/duolin/$", doc, re.M)
    cd = re.search(r"^    cd /usr/local/share/duolin/sample$", doc, re.M)
    if not cp or not cd:
        fail("docs/bbs-setup.md no longer has the set-up's cd and cp -r lines")
    os.makedirs(home)
    sample = os.path.join(prefix, "share", "duolin", "sample")
    subprocess.run(["cp", "-r"] + shlex.split(cp.group(1)) + [home + "/"], cwd=sample, check=True)
    if "/usr/local/bin/duolin --home=/srv/duolin /D<NODE DIRECTORY>/door32.sys" not in doc:
        fail("docs/bbs-setup.md no longer has the door command line this BBS uses")


def main():
    prefix, source, work = sys.argv[1:4]
    home = os.path.join(work, "duolin-home")
    node = os.path.join(work, "node1")
    consoles = os.path.join(work, "consoles")
    os.makedirs(node)
    os.makedirs(consoles, mode=0o700)
    set_up_home(prefix, source, home)

    env = {k: v for k, v in os.environ.items() if not k.startswith("DUOLIN_") and k not in ("EZY", "TASK")}
    env["DUOLIN_CONSOLE_DIR"] = consoles
    env["DUOLIN_SPEAKER"] = "none"
    env["LANG"] = env["LC_ALL"] = "C.UTF-8"

    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    caller_sock = socket.create_connection(listener.getsockname())
    bbs_side, _ = listener.accept()
    listener.close()

    loop = Loop()
    caller = Terminal(caller_sock.sendall, telnet=True)
    loop.add(caller_sock.fileno(), caller)

    # The BBS: telnet options as a BBS sends them, its menu, the caller's pick.
    bbs_side.sendall(b"\xff\xfb\x01\xff\xfb\x03\xff\xfd\x03")
    bbs_side.sendall(b"\x1b[2J\x1b[HSMALL BBS  main menu\r\n  C) chat with the sysop\r\n  G) goodbye\r\nYour pick: ")
    if not loop.until("the menu", lambda: "Your pick:" in caller.text()):
        fail("the caller never saw the menu", ("caller", caller.screen))
    caller_sock.sendall(b"c")
    bbs_side.settimeout(DEADLINE)
    if bbs_side.recv(1) != b"c":
        fail("the BBS did not get the caller's pick")

    # DOOR32.SYS: telnet, the socket's descriptor, and the caller.
    fd = bbs_side.fileno()
    with open(os.path.join(node, "door32.sys"), "w", newline="") as f:
        f.write("\r\n".join(["2", str(fd), "38400", "Small BBS", "7", "Ada Lovelace", "Countess", "100", "60", "1", "1"]) + "\r\n")
    door_err = open(os.path.join(work, "door.err"), "wb")
    door = subprocess.Popen([os.path.join(prefix, "bin", "duolin"), "--home=" + home, "/D" + node + "/door32.sys"],
                            cwd=node, env=env, pass_fds=[fd], stdin=subprocess.DEVNULL, stdout=door_err,
                            stderr=door_err)
    CHILDREN.append(door)
    log = os.path.join(home, "KQLOG.1")
    chat_log = os.path.join(home, "DUOLIN1.LOG")
    if not loop.until("the reason prompt", lambda: "nothing important" in caller.text()):
        door.kill()
        fail("the paging screen never asked for a reason", ("caller", caller.screen))
    caller_sock.sendall(b"\r")

    # The sysop's console on a pty of its own, read through a terminal too.
    master, slave = os.openpty()
    fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 30, 100, 0, 0))
    console_env = dict(env, TERM="xterm-256color")
    sysop = subprocess.Popen([os.path.join(prefix, "bin", "duolin-console"), "--sound=off", "1"], env=console_env,
                             stdin=slave, stdout=slave, stderr=slave, start_new_session=True)
    os.close(slave)
    CHILDREN.append(sysop)
    console = Terminal(lambda b: os.write(master, b), telnet=False, cols=100, rows=30)
    loop.add(master, console)
    try:
        if not loop.until("the page on the console", lambda: "PAGES" in console.text()):
            fail("the console never showed the page", ("console", console.screen), ("caller", caller.screen))
        os.write(master, b"\r")
        if not loop.until("the answer", lambda: in_file(log, "SysOp answered request")):
            fail("the console's Enter did not answer the page", ("console", console.screen))
        if not loop.until("the chat screen", lambda: "cTRL-Q" in caller.text() or in_file(log, "SysOp answered")):
            fail("no chat screen for the caller", ("caller", caller.screen))
        os.write(master, b"Hello Ada\r")
        caller_sock.sendall(b"Hello from Ada\r")
        if not loop.until("both lines logged", lambda: in_file(chat_log, "USER : Hello from Ada")
                          and in_file(chat_log, "SYSOP: Hello Ada")):
            fail("the chat log lacks a line", ("caller", caller.screen), ("console", console.screen))
        if not loop.until("the sysop's words on the caller's screen", lambda: "Hello Ada" in caller.text()):
            fail("the caller does not see the sysop's line", ("caller", caller.screen))
        # The chat screen's frames are box characters on a UTF-8 terminal,
        # never CP437 bytes read as something else.
        chat = caller.text()
        boxes = sum(1 for ch in chat if 0x2500 <= ord(ch) <= 0x259F)
        if boxes < 40:
            fail("the chat screen has %d box characters" % boxes, ("caller", caller.screen))
        for wrong in ("\ufffd", "\u00c4", "\u00cd", "\u00b3", "\u00ba"):
            if wrong in chat:
                fail("the caller's screen shows %r, a CP437 byte not translated" % wrong, ("caller", caller.screen))
        caller_sock.sendall(b"\x11")
        end = time.monotonic() + DEADLINE
        while door.poll() is None and time.monotonic() < end:
            loop.until("the door's end", lambda: door.poll() is not None, 0.5)
        if door.poll() is None:
            door.kill()
            fail("the door did not end after Ctrl-Q", ("caller", caller.screen))
        if door.returncode != 0:
            fail("the door ended with exit code %d: %s" % (door.returncode,
                 open(os.path.join(work, "door.err"), "rb").read().decode("utf-8", "replace")))
        if not in_file(log, "Closing Session"):
            fail("the node log has no Closing Session")
    finally:
        if sysop.poll() is None:
            sysop.terminate()
        sysop.wait()
        loop.sources.pop(master, None)

    # Back at the BBS: the connection is still the caller's, who gets the menu.
    bbs_side.sendall(b"\x1b[2J\x1b[HSMALL BBS  main menu (welcome back)\r\nYour pick: ")
    if not loop.until("the menu again", lambda: "welcome back" in caller.text(), 10):
        fail("the caller is not back at the menu: the connection was lost", ("caller", caller.screen))
    caller_sock.sendall(b"g")
    if bbs_side.recv(1) != b"g":
        fail("the BBS no longer hears the caller")
    bbs_side.close()
    caller_sock.close()
    print("small-bbs: a telnet caller on a UTF-8 terminal paged through DOOR32.SYS, chatted with the sysop's "
          "console, and came back to the menu; exit code 0")


if __name__ == "__main__":
    main()
