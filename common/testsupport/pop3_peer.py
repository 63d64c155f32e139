#!/usr/bin/env python3
"""A scripted POP3 server on 127.0.0.1 for what a real one will not do,
printing "PORT <n>" once it listens.

  pop3_peer.py MODE DIR [K]

DIR holds the mailbox: <k>.eml (the message, CR LF line ends) and, beside
it, <k>.uid (its unique id, any bytes but CR LF); messages are numbered in
the order of k. A message deleted with DELE is removed at QUIT. Every
command received is appended to DIR/commands.log. The user is "alice" with
the password "secret".

MODE (the faults hit the message of K.eml, 1 when not given, at every fetch,
whatever its number in the session):
  serve     a plain, correct server
  refuse    refuses every password
  drop      sends half of message K and drops the connection
  stall     sends half of message K and then nothing more
  stallonce as stall at the first fetch of message K only, then serves it
  deny      answers a fetch of message K with -ERR
  endless   sends message K as a header that never ends
  liar      lists message K as 10 bytes and sends far more
  quitstall never answers QUIT (and keeps every message)
"""
import os
import socket
import sys
import threading
import time

MODE = sys.argv[1]
DIR = sys.argv[2]
FAULTY = int(sys.argv[3]) if len(sys.argv) > 3 else 1
STALLED = threading.Event()


def mailbox():
    names = sorted((f for f in os.listdir(DIR) if f.endswith(".eml")),
                   key=lambda f: int(f.split(".")[0]))
    box = []
    for name in names:
        base = os.path.join(DIR, name[:-4])
        with open(base + ".eml", "rb") as f:
            data = f.read()
        uid = name[:-4].encode()
        if os.path.exists(base + ".uid"):
            with open(base + ".uid", "rb") as f:
                uid = f.read().strip(b"\r\n")
        box.append((base, data, uid, int(name[:-4]) == FAULTY))
    return box


def stuffed(data):
    lines = data.split(b"\r\n")
    if lines and lines[-1] == b"":
        lines.pop()
    return b"".join((b"." + l if l.startswith(b".") else l) + b"\r\n" for l in lines)


def serve(conn):
    f = conn.makefile("rb")
    send = conn.sendall
    box = mailbox()
    deleted = set()
    user = None
    authed = False
    send(b"+OK scripted peer ready\r\n")
    while True:
        line = f.readline()
        if not line:
            return
        with open(os.path.join(DIR, "commands.log"), "ab") as log:
            log.write(line)
        parts = line.strip().split(b" ", 1)
        cmd = parts[0].upper()
        arg = parts[1] if len(parts) > 1 else b""
        if cmd == b"CAPA":
            send(b"+OK\r\nUSER\r\nUIDL\r\n.\r\n")
        elif cmd == b"USER":
            user = arg
            send(b"+OK\r\n")
        elif cmd == b"PASS":
            if MODE != "refuse" and user == b"alice" and arg == b"secret":
                authed = True
                send(b"+OK logged in\r\n")
            else:
                send(b"-ERR [AUTH] Authentication failed.\r\n")
        elif cmd == b"QUIT" and MODE == "quitstall":
            time.sleep(3600)
        elif cmd == b"QUIT":
            for k in deleted:
                base = box[k - 1][0]
                os.remove(base + ".eml")
                if os.path.exists(base + ".uid"):
                    os.remove(base + ".uid")
            send(b"+OK bye\r\n")
            return
        elif not authed:
            send(b"-ERR not logged in\r\n")
        elif cmd == b"STAT":
            send(b"+OK %d %d\r\n" % (len(box), sum(len(m[1]) for m in box)))
        elif cmd in (b"LIST", b"UIDL"):
            send(b"+OK\r\n")
            for k, (_, data, uid, faulty) in enumerate(box, 1):
                if k in deleted:
                    continue
                size = 10 if MODE == "liar" and faulty else len(data)
                send(b"%d %s\r\n" % (k, uid if cmd == b"UIDL" else b"%d" % size))
            send(b".\r\n")
        elif cmd == b"RETR":
            k = int(arg)
            data = stuffed(box[k - 1][1])
            faulty = box[k - 1][3]
            if faulty and MODE == "deny":
                send(b"-ERR cannot read that message\r\n")
                continue
            send(b"+OK\r\n")
            if faulty and MODE == "stallonce" and not STALLED.is_set():
                STALLED.set()
                send(data[: len(data) // 2])
                time.sleep(3600)
            if faulty and MODE in ("drop", "stall"):
                send(data[: len(data) // 2])
                if MODE == "drop":
                    conn.shutdown(socket.SHUT_RDWR)
                    return
                time.sleep(3600)
            if faulty and MODE in ("endless", "liar"):
                send(b"Subject: endless\r\n")
                try:
                    while True:
                        send(b"X-Endless: " + b"a" * 990 + b"\r\n")
                except OSError:
                    return
            send(data + b".\r\n")
        elif cmd == b"DELE":
            deleted.add(int(arg))
            send(b"+OK deleted\r\n")
        elif cmd == b"NOOP":
            send(b"+OK\r\n")
        else:
            send(b"-ERR unknown\r\n")


def main():
    s = socket.socket()
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind(("127.0.0.1", 0))
    s.listen(8)
    print("PORT", s.getsockname()[1], flush=True)
    while True:
        conn, _ = s.accept()

        def run(c=conn):
            try:
                serve(c)
            except OSError:
                pass
            finally:
                c.close()

        threading.Thread(target=run, daemon=True).start()


main()
