#!/usr/bin/env python3
"""TLS servers on loopback for the tests of the TLS client, one per port.

    tls_peer.py LOG PORT:MODE:CERTFILE:KEYFILE ...

The TLS runs through memory buffers, so that the bytes on the wire are
under the test's control: the handshake's last flight and the greeting go
out in one send (the client finds data after its handshake), and in mode
"dribble" every send is cut into pieces of one to seven bytes (up to 4 KiB
for sends longer than that), so that the client meets records cut at every
point.

Modes: "tls" (TLS from the first byte), "dribble" (the same, cut up),
"starttls" (a plain greeting, STARTTLS, then TLS), "plain" (never TLS: "500" to anything).
After the handshake the server greets with "220 localhost ESMTP" and
answers each line:
    BURST n   n lines "burst i", each in its own record, all in one send
    BIG n     one line of n bytes in one write (records of 16 KiB)
    QUIT      "221 bye", then close_notify and close
    other     the line itself
LOG gets one line per event: "PORT accept", "PORT handshake-ok",
"PORT handshake-failed WHY", "PORT data N" (plaintext bytes received),
"PORT close_notify", "PORT eof", "PORT end".
"""
import random
import socket
import ssl
import sys
import threading
import time

log_lock = threading.Lock()


def log(path, port, event):
    with log_lock, open(path, "a") as f:
        f.write(f"{port} {event}\n")


def send_out(sock, data, dribble):
    if not data:
        return
    if not dribble:
        sock.sendall(data)
        return
    # Small flights (the handshake, short replies) byte by byte nearly;
    # long ones at random points, or the test would take minutes.
    most = 7 if len(data) <= 4096 else 4096
    i = 0
    while i < len(data):
        n = random.randint(1, most)
        sock.sendall(data[i:i + n])
        i += n
        time.sleep(0.0005)


class Session:
    def __init__(self, sock, port, mode, context, logpath):
        self.sock, self.port, self.mode, self.context, self.logpath = sock, port, mode, context, logpath
        self.dribble = mode == "dribble"

    def log(self, event):
        log(self.logpath, self.port, event)

    def plain_line(self, pending):
        while b"\r\n" not in pending:
            data = self.sock.recv(4096)
            if not data:
                return None, pending
            pending += data
        line, _, rest = pending.partition(b"\r\n")
        return line, rest

    def run(self):
        if self.mode == "plain":
            self.sock.sendall(b"220 localhost ESMTP plain\r\n")
            while self.sock.recv(4096):
                self.sock.sendall(b"500 5.5.2 Error: command not recognized\r\n")
            return
        if self.mode == "starttls":
            self.sock.sendall(b"220 localhost ESMTP\r\n")
            line, rest = self.plain_line(b"")
            if line != b"STARTTLS" or rest:
                self.log(f"starttls-expected {line!r}")
                return
            self.sock.sendall(b"220 2.0.0 Ready to start TLS\r\n")
        incoming, outgoing = ssl.MemoryBIO(), ssl.MemoryBIO()
        tls = self.context.wrap_bio(incoming, outgoing, server_side=True)
        while True:
            try:
                tls.do_handshake()
                break
            except ssl.SSLWantReadError:
                send_out(self.sock, outgoing.read(), self.dribble)
                data = self.sock.recv(65536)
                if not data:
                    self.log("handshake-failed eof")
                    return
                incoming.write(data)
            except (ssl.SSLError, OSError) as e:
                send_out(self.sock, outgoing.read(), self.dribble)
                self.log(f"handshake-failed {type(e).__name__}")
                return
        self.log("handshake-ok")
        # The greeting rides with the handshake's last flight.
        tls.write(b"220 localhost ESMTP\r\n")
        send_out(self.sock, outgoing.read(), self.dribble)
        pending = b""
        while True:
            try:
                chunk = tls.read(65536)
                if not chunk:  # the client's close_notify (ragged ends are suppressed)
                    self.log("close_notify")
                    return
                self.log(f"data {len(chunk)}")
                pending += chunk
            except ssl.SSLWantReadError:
                data = self.sock.recv(65536)
                if not data:
                    self.log("eof")
                    return
                incoming.write(data)
                continue
            except ssl.SSLZeroReturnError:
                self.log("close_notify")
                return
            except ssl.SSLError as e:
                self.log(f"error {type(e).__name__}")
                return
            while b"\r\n" in pending:
                line, _, pending = pending.partition(b"\r\n")
                if line.startswith(b"BURST "):
                    for i in range(int(line[6:])):
                        tls.write(b"burst %d\r\n" % i)
                elif line.startswith(b"BIG "):
                    n = int(line[4:])
                    tls.write(bytes(ord("a") + i % 26 for i in range(n)) + b"\r\n")
                elif line == b"QUIT":
                    tls.write(b"221 bye\r\n")
                    try:
                        tls.unwrap()
                    except ssl.SSLError:
                        pass
                    send_out(self.sock, outgoing.read(), self.dribble)
                    self.log("quit")
                    return
                else:
                    tls.write(line + b"\r\n")
                send_out(self.sock, outgoing.read(), self.dribble)


def listen(port):
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", port))
    listener.listen(8)
    return listener


def serve(listener, port, mode, certfile, keyfile, logpath):
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    if mode != "plain":
        context.load_cert_chain(certfile, keyfile)
    while True:
        sock, _ = listener.accept()
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        sock.settimeout(30)
        log(logpath, port, "accept")
        try:
            Session(sock, port, mode, context, logpath).run()
        except OSError as e:
            log(logpath, port, f"socket-error {type(e).__name__}")
        finally:
            sock.close()
            log(logpath, port, "end")


def main():
    logpath = sys.argv[1]
    threads = []
    for listener in sys.argv[2:]:
        port, mode, certfile, keyfile = listener.split(":", 3)
        t = threading.Thread(target=serve, daemon=True,
                             args=(listen(int(port)), int(port), mode, certfile, keyfile, logpath))
        t.start()
        threads.append(t)
    with open(logpath, "a") as f:
        f.write("ready\n")
    for t in threads:
        t.join()


if __name__ == "__main__":
    main()
