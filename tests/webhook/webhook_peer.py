#!/usr/bin/env python3
"""HTTPS servers on loopback for the webhook client's tests, one per port.

    webhook_peer.py LOG PORT:MODE:CERTFILE:KEYFILE ...

Modes: "ok" answers 200 "ok"; "fail" answers 500 with a reply of 300
bytes that begins by echoing the request's path (as some services do),
so that a test can see the path masked and the reply cut; "silent" takes
the connection and never says anything (no TLS either).
LOG gets one line per event: "PORT post PATH", then for a body that is a
JSON object one line "PORT json KEY HEX" per string field (HEX: the
field's UTF-8 bytes in hex), or "PORT json-bad"; and "ready" once every
server listens.
"""
import http.server
import json
import socket
import ssl
import sys
import threading

log_path = sys.argv[1]
log_lock = threading.Lock()


def log(line):
    with log_lock, open(log_path, "a", encoding="utf-8") as out:
        out.write(line + "\n")


def handler_for(port, mode):
    class Handler(http.server.BaseHTTPRequestHandler):
        def log_message(self, *args):
            pass

        def do_POST(self):
            length = int(self.headers.get("Content-Length", "0"))
            body = self.rfile.read(length)
            log(f"{port} post {self.path}")
            try:
                parsed = json.loads(body.decode("utf-8"))
                if not isinstance(parsed, dict):
                    raise ValueError("not an object")
                for key, value in parsed.items():
                    if isinstance(value, str):
                        log(f"{port} json {key} {value.encode('utf-8').hex()}")
            except ValueError:
                log(f"{port} json-bad")
            if mode == "ok":
                reply, status = b"ok", 200
            else:
                reply = (f"no such hook: {self.path}\r\n".encode() + b"x" * 300)[:300]
                status = 500
            self.send_response(status)
            self.send_header("Content-Type", "text/plain")
            self.send_header("Content-Length", str(len(reply)))
            self.end_headers()
            self.wfile.write(reply)

    return Handler


def serve_silent(port):
    listener = socket.create_server(("127.0.0.1", port))
    held = []
    while True:
        connection, _ = listener.accept()
        log(f"{port} accept")
        held.append(connection)


def main():
    threads = []
    for entry in sys.argv[2:]:
        port, mode, cert, key = entry.split(":")
        port = int(port)
        if mode == "silent":
            threads.append(threading.Thread(target=serve_silent, args=(port,), daemon=True))
            continue
        server = http.server.ThreadingHTTPServer(("127.0.0.1", port), handler_for(port, mode))
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert, key)
        server.socket = context.wrap_socket(server.socket, server_side=True)
        threads.append(threading.Thread(target=server.serve_forever, daemon=True))
    for thread in threads:
        thread.start()
    log("ready")
    threading.Event().wait()


main()
