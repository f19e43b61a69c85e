#!/usr/bin/env python3
"""A caller's terminal for trying DUOLIN by hand: a small telnet client that
shows the door's CP437 bytes on a UTF-8 terminal.

    caller.py HOST PORT
"""
import os
import select
import socket
import sys
import termios
import tty

IAC, DONT, DO, WONT, WILL, SB, SE = 255, 254, 253, 252, 251, 250, 240
ECHO, BINARY, SGA = 1, 0, 3
# What this caller agrees to: the door echoes and suppresses go-ahead, and
# both sides send 8-bit bytes.
AGREE_DO = {ECHO, SGA, BINARY}   # options the door may use
AGREE_WILL = {SGA, BINARY}       # options this side uses


class Telnet:
    def __init__(self, sock):
        self.sock = sock
        self.state = "data"
        self.cmd = 0
        self.answered = {}

    def answer(self, cmd, opt):
        if cmd == WILL:
            reply = DO if opt in AGREE_DO else DONT
        elif cmd == DO:
            reply = WILL if opt in AGREE_WILL else WONT
        else:
            reply = DONT if cmd == WONT else WONT
        # Answer each change once, so two agreeing sides never loop.
        if self.answered.get((cmd, opt)) != reply:
            self.answered[(cmd, opt)] = reply
            self.sock.sendall(bytes([IAC, reply, opt]))

    def feed(self, data):
        out = bytearray()
        for b in data:
            if self.state == "data":
                if b == IAC:
                    self.state = "iac"
                else:
                    out.append(b)
            elif self.state == "iac":
                if b == IAC:
                    out.append(IAC)
                    self.state = "data"
                elif b in (WILL, WONT, DO, DONT):
                    self.cmd = b
                    self.state = "opt"
                elif b == SB:
                    self.state = "sb"
                else:
                    self.state = "data"
            elif self.state == "opt":
                self.answer(self.cmd, b)
                self.state = "data"
            elif self.state == "sb":
                if b == IAC:
                    self.state = "sb-iac"
            elif self.state == "sb-iac":
                self.state = "data" if b == SE else "sb"
        return bytes(out)


def main():
    host, port = sys.argv[1], int(sys.argv[2])
    sock = socket.create_connection((host, port))
    tn = Telnet(sock)
    fd = sys.stdin.fileno()
    saved = termios.tcgetattr(fd)
    tty.setraw(fd)
    try:
        while True:
            ready, _, _ = select.select([sock, fd], [], [])
            if sock in ready:
                data = sock.recv(65536)
                if not data:
                    break
                os.write(sys.stdout.fileno(), tn.feed(data).decode("cp437").encode("utf-8"))
            if fd in ready:
                keys = os.read(fd, 1024)
                if not keys:
                    break
                text = keys.decode("utf-8", errors="ignore").encode("cp437", errors="ignore")
                sock.sendall(text.replace(b"\xff", b"\xff\xff").replace(b"\r", b"\r\x00"))
    except (ConnectionError, OSError):
        pass
    finally:
        termios.tcsetattr(fd, termios.TCSADRAIN, saved)
        print("\r\n[caller: connection closed]")


if __name__ == "__main__":
    main()
