#!/usr/bin/env python3
"""One HTTPS server for the webhook scenario, whose behaviour the scenario
switches between posts by writing a word into MODEFILE:

    switch_peer.py LOG MODEFILE PORT GOOD.pem WRONGNAME.pem KEY.pem

Modes: "ok" answers 200; "fail" answers 500 "busy"; "wrongname" shows a
certificate for another name (and would answer 200 if it were taken).
The certificate is chosen when a connection arrives. LOG gets one line
per post, "post MODE PATH", then for a body that is a JSON object one
line "json KEY HEX" per string field (HEX: the field's UTF-8 bytes in
hex), or "json-bad"; "handshake-failed MODE" for a handshake that did
not complete (WinHTTP under Wine completes it and refuses the certificate
afterwards, so a refusal need not show here); and "ready" once the server
listens.
"""
import http.server
import json
import ssl
import sys
import threading

log_path, mode_path, port, good, wrong, key = sys.argv[1:7]
log_lock = threading.Lock()


def log(line):
    with log_lock, open(log_path, "a", encoding="utf-8") as out:
        out.write(line + "\n")


def mode():
    try:
        with open(mode_path, encoding="ascii") as f:
            return f.read().strip() or "ok"
    except OSError:
        return "ok"


def context(cert):
    made = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    made.load_cert_chain(cert, key)
    return made


contexts = {"good": context(good), "wrong": context(wrong)}


class Handler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length)
        now = mode()
        log(f"post {now} {self.path}")
        try:
            parsed = json.loads(body.decode("utf-8"))
            if not isinstance(parsed, dict):
                raise ValueError("not an object")
            for name, value in parsed.items():
                if isinstance(value, str):
                    log(f"json {name} {value.encode('utf-8').hex()}")
        except ValueError:
            log("json-bad")
        reply, status = (b"busy", 500) if now == "fail" else (b"ok", 200)
        self.send_response(status)
        self.send_header("Content-Type", "text/plain")
        self.send_header("Content-Length", str(len(reply)))
        self.end_headers()
        self.wfile.write(reply)


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def get_request(self):
        connection, address = self.socket.accept()
        now = mode()
        chosen = contexts["wrong" if now == "wrongname" else "good"]
        # The handshake runs on the request's own thread.
        return chosen.wrap_socket(connection, server_side=True,
                                  do_handshake_on_connect=False), address

    def finish_request(self, request, client_address):
        try:
            request.do_handshake()
        except (ssl.SSLError, OSError):
            log(f"handshake-failed {mode()}")
            return
        super().finish_request(request, client_address)

    def handle_error(self, request, client_address):
        pass


server = Server(("127.0.0.1", int(port)), Handler)
log("ready")
server.serve_forever()
