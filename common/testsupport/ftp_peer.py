#!/usr/bin/env python3
"""pyftpdlib on 127.0.0.1 serving ROOT to the user "alice" with the password
PASSWORD, "secret" when not given (full rights), printing "PORT <n>" once it
listens.

  ftp_peer.py MODE ROOT [PASSWORD]

MODE:
  serve    a plain, correct server
  refuse   refuses every password
  stall    a download sends the first half of the file and then nothing
  cut      a download sends the first half of the file and reports the
           transfer complete (226)
  quitstall  never answers QUIT (writes ROOT/QUIT.SEEN when it comes)
  cutnosize  refuses SIZE, then cuts like "cut": the client learns no size
  stalllist  a listing (LIST) sends its first entries and then nothing

In every mode the server greets with "220 quorin test server ready.", and
a command <CMD> waits while the file ROOT/HOLD.<CMD> exists (having written
ROOT/SEEN.<CMD>); a held command whose client went away meanwhile is not
carried out.
"""
import logging
import os
import select
import socket
import sys
import time

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.filesystems import AbstractedFS
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.log import config_logging
from pyftpdlib.servers import ThreadedFTPServer

MODE = sys.argv[1]
ROOT = sys.argv[2]
PASSWORD = sys.argv[3] if len(sys.argv) > 3 else "secret"


class HalfFile:
    """The first half of a file; under "stall" a read after it never returns."""

    def __init__(self, f):
        data = f.read()
        f.close()
        self.data = data[: len(data) // 2]
        self.pos = 0
        self.name = f.name
        self.closed = False

    def read(self, n=-1):
        if self.pos >= len(self.data):
            if MODE == "stall":
                time.sleep(3600)
            return b""
        chunk = self.data[self.pos:self.pos + (n if n > 0 else len(self.data))]
        self.pos += len(chunk)
        return chunk

    def seek(self, pos, whence=0):
        self.pos = pos

    def close(self):
        self.closed = True


class HoldingHandler(FTPHandler):
    banner = "quorin test server ready."

    def pre_process_command(self, line, cmd, arg):
        hold = os.path.join(ROOT, "HOLD." + cmd.upper())
        if os.path.exists(hold):
            open(os.path.join(ROOT, "SEEN." + cmd.upper()), "w").close()
            deadline = time.monotonic() + 60
            while os.path.exists(hold) and time.monotonic() < deadline:
                if self.client_left(0.05):
                    return
            if self.client_left(0):
                return
        super().pre_process_command(line, cmd, arg)

    def client_left(self, timeout):
        readable, _, _ = select.select([self.socket], [], [], timeout)
        try:
            gone = readable and not self.socket.recv(1, socket.MSG_PEEK)
        except OSError:
            gone = True
        if gone:
            self.close()
            return True
        if readable:
            time.sleep(timeout)
        return False


class StalledProducer:
    """The first chunk of a producer; a read after it never returns."""

    def __init__(self, producer):
        self.producer = producer
        self.sent = False

    def more(self):
        if self.sent:
            time.sleep(3600)
            return b""
        self.sent = True
        return self.producer.more()


class StallListHandler(HoldingHandler):
    def push_dtp_data(self, data, isproducer=False, file=None, cmd=None):
        if isproducer and cmd == "LIST":
            data = StalledProducer(data)
        super().push_dtp_data(data, isproducer, file, cmd)


class QuitStallHandler(HoldingHandler):
    def ftp_QUIT(self, line):
        open(ROOT + "/QUIT.SEEN", "w").close()
        time.sleep(3600)


class NoSizeHandler(HoldingHandler):
    def ftp_SIZE(self, path):
        self.respond("502 Command SIZE not implemented.")


class FaultyFS(AbstractedFS):
    def open(self, filename, mode):
        f = super().open(filename, mode)
        if "r" in mode and "+" not in mode:
            return HalfFile(f)
        return f


def main():
    authorizer = DummyAuthorizer()
    authorizer.add_user("alice", "not-" + PASSWORD if MODE == "refuse" else PASSWORD, ROOT,
                        perm="elradfmwMT")
    handler = {"quitstall": QuitStallHandler, "cutnosize": NoSizeHandler,
               "stalllist": StallListHandler}.get(MODE, HoldingHandler)
    handler.authorizer = authorizer
    handler.passive_ports = None
    # A refused log-in is answered at once.
    handler.auth_failed_timeout = 0.1
    config_logging(level=logging.WARNING)
    if MODE in ("stall", "cut", "cutnosize"):
        handler.abstracted_fs = FaultyFS
        handler.use_sendfile = False
    server = ThreadedFTPServer(("127.0.0.1", 0), handler)
    print("PORT", server.address[1], flush=True)
    server.serve_forever()


main()
