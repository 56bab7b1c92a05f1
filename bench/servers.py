#!/usr/bin/env python3
"""The two HTTPS services of the benchmark, on loopback inside its network
namespace: the address-echo service and a dynamic DNS provider. Each answers
every request with a fixed body and appends the request line to LOG.

    servers.py DIR LOG   (DIR holds echo.pem/.key and provider.pem/.key)
"""
import socket
import ssl
import sys
import threading

directory, log = sys.argv[1], sys.argv[2]
lock = threading.Lock()


def serve(name, address, body):
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(f"{directory}/{name}.pem", f"{directory}/{name}.key")
    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind((address, 443))
    listener.listen(16)
    while True:
        connection, _ = listener.accept()
        connection.settimeout(10)
        try:
            with context.wrap_socket(connection, server_side=True) as tls:
                request = b""
                while b"\r\n\r\n" not in request:
                    chunk = tls.recv(4096)
                    if not chunk:
                        break
                    request += chunk
                if not request:
                    continue
                answer = b"HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: %d\r\nConnection: close\r\n\r\n%s"
                tls.sendall(answer % (len(body), body))
                with lock, open(log, "a") as out:
                    out.write(f"{name} {request.split(b' ')[1].decode(errors='replace')}\n")
        except (OSError, ssl.SSLError):
            pass


threading.Thread(target=serve, args=("provider", "127.0.0.2", b"good 203.0.113.7"), daemon=True).start()
serve("echo", "127.0.0.1", b"203.0.113.7")
