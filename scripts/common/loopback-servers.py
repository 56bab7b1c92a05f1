#!/usr/bin/env python3
"""The two HTTPS services of the loopback checks and the benchmark, inside their network
namespace: the address-echo service on 127.0.0.1:443 and a dynamic DNS
provider on 127.0.0.2:443. Each answers every request with a fixed body and
appends "NAME TARGET" to LOG.

    scripts/common/loopback-servers.py DIR LOG   (DIR holds echo.pem/.key and provider.pem/.key)
"""
import os
import socket
import sys
import threading

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests"))
from tls_peer import serve  # noqa: E402

directory, log = sys.argv[1], sys.argv[2]
lock = threading.Lock()


def start(name, address, body):
    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind((address, 443))
    listener.listen(16)

    def record(target):
        with lock, open(log, "a") as out:
            out.write(f"{name} {target}\n")

    serve(f"{directory}/{name}.pem", f"{directory}/{name}.key", listener, body, record)


threading.Thread(target=start, args=("provider", "127.0.0.2", b"good 203.0.113.7"), daemon=True).start()
start("echo", "127.0.0.1", b"203.0.113.7")
