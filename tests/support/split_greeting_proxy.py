#!/usr/bin/env python3
"""A TCP proxy in front of an SMTP server that hands on the server's
greeting in two pieces, as a server with a pregreet test sends it: first
"220-text", a pause, then "220 text". Everything else passes unchanged.

    split_greeting_proxy.py LISTEN_PORT TARGET_PORT [PAUSE_SECONDS]

Listens on 127.0.0.1 only; one thread pair per connection."""
import socket
import sys
import threading
import time


def pump(source, sink):
    try:
        while True:
            data = source.recv(65536)
            if not data:
                break
            sink.sendall(data)
    except OSError:
        pass
    finally:
        for s in (source, sink):
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass


def serve(client, target_port, pause):
    server = socket.create_connection(("127.0.0.1", target_port))
    greeting = b""
    while not greeting.endswith(b"\n"):
        data = server.recv(1)
        if not data:
            client.close()
            server.close()
            return
        greeting += data
    text = greeting[4:].rstrip(b"\r\n")
    client.sendall(b"220-" + text + b"\r\n")
    time.sleep(pause)
    client.sendall(b"220 " + text + b"\r\n")
    threading.Thread(target=pump, args=(client, server), daemon=True).start()
    pump(server, client)


def main():
    listen_port, target_port = int(sys.argv[1]), int(sys.argv[2])
    pause = float(sys.argv[3]) if len(sys.argv) > 3 else 0.5
    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", listen_port))
    listener.listen(8)
    print("ready", flush=True)
    while True:
        client, _ = listener.accept()
        threading.Thread(target=serve, args=(client, target_port, pause), daemon=True).start()


if __name__ == "__main__":
    main()
