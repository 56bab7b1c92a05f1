#!/usr/bin/env python3
"""A TLS server on loopback that answers every request with 200 and a fixed
body, for the programs that have no TLS server of their own: the Windows
tests under wine, and the benchmark (which imports serve()).

    tls_peer.py CERT KEY    prints its port, then serves until killed
"""
import socket
import ssl
import sys


def serve(cert, key, listener, body=b"ok", on_request=None):
    """Answers connections on `listener` for ever; `on_request` gets each
    request's target."""
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    answer = b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\nConnection: close\r\n\r\n%s" % (len(body), body)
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
                tls.sendall(answer)
                if on_request:
                    on_request(request.split(b" ")[1].decode(errors="replace"))
        except (OSError, ssl.SSLError, IndexError):
            pass  # a client that refused the certificate, as the tests expect


if __name__ == "__main__":
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(8)
    print(listener.getsockname()[1], flush=True)
    serve(sys.argv[1], sys.argv[2], listener)
