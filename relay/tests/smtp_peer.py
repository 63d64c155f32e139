#!/usr/bin/env python3
"""SMTP peers for the relay tests, on 127.0.0.1 with a port of the kernel's
choosing, printed as "PORT <n>" once listening.

  smtp_peer.py aiosmtpd DIR [FAILS]   aiosmtpd; stores each message as DIR/msg-<n>.eml
                                      (n counts on from the files there at the first)
                                      (envelope lines, a blank line, the content);
                                      the first FAILS DATA commands get "451"
  smtp_peer.py nogreet                accepts and never says a word
  smtp_peer.py pieces DIR             replies in one-byte pieces, multi-line EHLO-style
                                      replies, bare LF endings; stores the DATA text
  smtp_peer.py drop DIR               takes DATA and drops the connection before "250"

QUORIN_PEER_PORT in the environment picks the port.
"""
import asyncio
import os
import sys


PORT = int(os.environ.get("QUORIN_PEER_PORT", "0"))


def listening(server):
    print("PORT", server.sockets[0].getsockname()[1], flush=True)


_stored = {}


def store(directory, text):
    # Counted from what the directory held at the first message, so a peer
    # that stores thousands does not list them all again for each one.
    n = _stored.get(directory)
    if n is None:
        n = len([f for f in os.listdir(directory) if f.startswith("msg-")])
    _stored[directory] = n + 1
    tmp = os.path.join(directory, ".tmp-%d" % n)
    with open(tmp, "wb") as f:
        f.write(text)
    os.rename(tmp, os.path.join(directory, "msg-%d.eml" % n))


async def run_aiosmtpd(directory, fails):
    from aiosmtpd.smtp import SMTP

    class Handler:
        def __init__(self):
            self.fails = fails

        async def handle_DATA(self, server, session, envelope):
            if self.fails > 0:
                self.fails -= 1
                return "451 Try again later"
            head = "MAIL FROM:%s\r\nRCPT TO:%s\r\n\r\n" % (
                envelope.mail_from, ",".join(envelope.rcpt_tos))
            store(directory, head.encode("latin-1") + envelope.original_content)
            return "250 OK stored"

    handler = Handler()
    loop = asyncio.get_running_loop()
    server = await loop.create_server(lambda: SMTP(handler, hostname="peer"), "127.0.0.1", PORT)
    listening(server)
    await server.serve_forever()


async def run_script(mode, directory):
    async def session(reader, writer):
        async def say(text):
            if mode == "pieces":
                for i in range(len(text)):
                    writer.write(text[i:i + 1])
                    await writer.drain()
                    await asyncio.sleep(0.002)
            else:
                writer.write(text)
                await writer.drain()

        if mode == "nogreet":
            await reader.read()
            return
        end = b"\n" if mode == "pieces" else b"\r\n"
        await say(b"220-peer" + end + b"220 ready" + end)
        data = b""
        while True:
            line = await reader.readline()
            if not line:
                return
            cmd = line.strip().upper()
            if cmd.startswith(b"HELO"):
                await say(b"250-peer" + end + b"250-PIPELINING" + end + b"250 HELP" + end)
            elif cmd.startswith(b"MAIL") or cmd.startswith(b"RCPT"):
                await say(b"250 OK" + end)
            elif cmd == b"DATA":
                await say(b"354 go on" + end)
                while True:
                    body = await reader.readline()
                    if not body or body.rstrip(b"\r\n") == b".":
                        break
                    data += body
                if mode == "drop":
                    store(directory, data)
                    writer.close()
                    return
                store(directory, data)
                await say(b"250 OK" + end)
            elif cmd == b"QUIT":
                await say(b"221 bye" + end)
                writer.close()
                return
            else:
                await say(b"500 what" + end)

    server = await asyncio.start_server(session, "127.0.0.1", PORT)
    listening(server)
    await server.serve_forever()


def main():
    mode = sys.argv[1]
    if mode == "aiosmtpd":
        asyncio.run(run_aiosmtpd(sys.argv[2], int(sys.argv[3]) if len(sys.argv) > 3 else 0))
    else:
        asyncio.run(run_script(mode, sys.argv[2] if len(sys.argv) > 2 else None))


if __name__ == "__main__":
    main()
