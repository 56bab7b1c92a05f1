#!/usr/bin/env python3
"""The checks' servers, all in one process: HTTPS with a fixed answer or a
directory's files, TCP that accepts and never answers, and DNS. Each runs
on loopback in the check's own network namespace, writes one line to LOG
for each request it takes, and the process prints "ready" once every one
listens (after a line "NAME ADDRESS PORT" for each, port 0 asking for any).

    servers.py LOG SERVICE...

SERVICE is one word, comma-separated items (a value holds no comma):
    https,name=NAME,address=ADDRESS[,port=443],cert=PREFIX,answer=TEXT
        PREFIX.pem and PREFIX.key; 200 and TEXT to every request; logs
        "NAME TARGET"
    https,name=NAME,address=ADDRESS[,port=443],cert=PREFIX,directory=DIR
        DIR's files (a symbolic link, followed at each request, so that a
        check moves the host to another tree); logs "NAME REQUEST-LINE
        STATUS SIZE" as Python's HTTP server words it
    silent,name=NAME,address=ADDRESS[,port=443]
        accepts each connection, holds it and never answers; logs
        "NAME accepted"
    dns,name=NAME,address=ADDRESS[,port=53][,silent][,record=HOST=ANSWER]...
        logs "NAME A HOST", "NAME AAAA HOST" or "NAME other HOST" for each
        question. A HOST of a record gets its ANSWER; any other "no such
        name", or, with silent, no answer at all. ANSWER is an IPv4 address
        (the A record; AAAA has none) or "A;AAAA", each an address, "none"
        (no record of that type) or "silent" (no answer to that question).

A server that cannot start ends the process, naming it, before "ready";
one that fails later ends it too, so that the check sees its servers gone
rather than judge a program against a server that is no longer there.
"""
import functools
import http.server
import ipaddress
import os
import socket
import ssl
import struct
import sys
import threading
import traceback

# Silent connections held at most: a program that reconnects without end
# meets a server that forgets its oldest, not one that grows.
HELD = 256

_log_lock = threading.Lock()
_log = None


def record(line):
    with _log_lock:
        _log.write(line + "\n")
        _log.flush()


def listener(address, port, kind=socket.SOCK_STREAM):
    family = socket.AF_INET6 if ":" in address else socket.AF_INET
    sock = socket.socket(family, kind)
    if kind == socket.SOCK_STREAM:
        # Not for UDP, where it would let a second DNS server share the port
        # unnoticed.
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    sock.bind((address, port))
    if kind == socket.SOCK_STREAM:
        sock.listen(64)
    return sock


def tls_context(prefix):
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(prefix + ".pem", prefix + ".key")
    return context


def serve_answer(sock, name, context, body):
    """200 and BODY to every request, one thread a connection."""
    answer = b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\nConnection: close\r\n\r\n%s" % (len(body), body)

    def one(connection):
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
                    return
                tls.sendall(answer)
                record("%s %s" % (name, request.split(b" ")[1].decode(errors="replace")))
        except (OSError, ssl.SSLError, IndexError):
            pass  # a client that refused the certificate, as some checks expect

    while True:
        connection, _ = sock.accept()
        threading.Thread(target=one, args=(connection,), daemon=True).start()


def serve_directory(sock, name, context, directory):
    class Handler(http.server.SimpleHTTPRequestHandler):
        # apt keeps its connection for the next file, as any host lets it.
        protocol_version = "HTTP/1.1"

        def log_message(self, format, *args):
            record("%s %s" % (name, format % args))

    class Server(http.server.ThreadingHTTPServer):
        address_family = sock.family

        def server_bind(self):
            pass  # bound already

        def process_request_thread(self, request, client_address):
            # The handshake in the connection's own thread, within a limit,
            # so that a client that stalls in it holds up no other.
            request.settimeout(30)
            try:
                request = context.wrap_socket(request, server_side=True)
            except (OSError, ssl.SSLError):
                request.close()
                return
            super().process_request_thread(request, client_address)

        def shutdown_request(self, request):
            # A TLS close before the TCP one: OpenSSL 3 clients (apt, curl)
            # take a bare end of the connection for a cut transfer.
            try:
                request.unwrap()
            except (OSError, ValueError):
                pass
            super().shutdown_request(request)

    server = Server(sock.getsockname()[:2], functools.partial(Handler, directory=directory), bind_and_activate=False)
    server.socket.close()
    server.socket = sock
    server.serve_forever()


def serve_silent(sock, name):
    held = []
    while True:
        held.append(sock.accept()[0])
        record("%s accepted" % name)
        if len(held) > HELD:
            held.pop(0).close()


def dns_answer(packet, records, silent):
    """The reply to one question, or None for none; the line to log."""
    if len(packet) < 12:
        return None, None
    labels, at = [], 12
    while at < len(packet) and packet[at]:
        labels.append(packet[at + 1:at + 1 + packet[at]].decode("ascii", "replace"))
        at += 1 + packet[at]
    if at + 5 > len(packet):
        return None, None
    host = ".".join(labels).lower()
    qtype = struct.unpack("!H", packet[at + 1:at + 3])[0]
    line = "%s %s" % ({1: "A", 28: "AAAA"}.get(qtype, "other"), host)
    if host not in records and silent:
        return None, line
    answer = records[host].get(qtype, "none") if host in records else "nx"
    if answer == "silent":
        return None, line
    question = packet[12:at + 5]
    data = b""
    if answer not in ("none", "nx"):
        address = ipaddress.ip_address(answer).packed
        data = b"\xc0\x0c" + struct.pack("!HHIH", qtype, 1, 60, len(address)) + address
    # An answer, authoritative, recursion-desired echoed; 3: no such name.
    flags = 0x8400 | (packet[2] & 1) << 8 | (3 if answer == "nx" else 0)
    header = packet[:2] + struct.pack("!HHHHH", flags, 1, 1 if data else 0, 0, 0)
    return header + question + data, line


def serve_dns(sock, name, records, silent):
    while True:
        packet, peer = sock.recvfrom(512)
        reply, line = dns_answer(packet, records, silent)
        if line:
            record("%s %s" % (name, line))
        if reply:
            sock.sendto(reply, peer)


def parse(word):
    """One SERVICE word: its kind and its items (record= gathered)."""
    kind, *items = word.split(",")
    options = {"records": {}}
    for item in items:
        key, _, value = item.partition("=")
        if key == "record":
            host, answer = value.lower().split("=", 1)
            a, aaaa = answer.split(";", 1) if ";" in answer else (answer, "none")
            for given, version in ((a, 4), (aaaa, 6)):
                if given not in ("none", "silent") and ipaddress.ip_address(given).version != version:
                    raise ValueError("record %s: %s is not an IPv%d address" % (host, given, version))
            options["records"][host] = {1: a, 28: aaaa}
        else:
            options[key] = value if _ else True
    return kind, options


def start(word):
    """Binds one service and starts its thread; its NAME, ADDRESS and PORT."""
    kind, o = parse(word)
    name, address = o["name"], o["address"]
    if kind == "dns":
        sock = listener(address, int(o.get("port", 53)), socket.SOCK_DGRAM)
        target, args = serve_dns, (sock, name, o["records"], o.get("silent", False))
    elif kind == "silent":
        sock = listener(address, int(o.get("port", 443)))
        target, args = serve_silent, (sock, name)
    elif kind == "https" and "answer" in o:
        sock = listener(address, int(o.get("port", 443)))
        target, args = serve_answer, (sock, name, tls_context(o["cert"]), o["answer"].encode())
    elif kind == "https" and "directory" in o:
        sock = listener(address, int(o.get("port", 443)))
        target, args = serve_directory, (sock, name, tls_context(o["cert"]), o["directory"])
    else:
        raise ValueError("no such service: %s" % word)
    # Before the thread starts: a directory's server takes the socket over.
    port = sock.getsockname()[1]
    threading.Thread(target=target, args=args, name="%s %s" % (kind, name), daemon=True).start()
    return name, address, port


def failed(hook):
    traceback.print_exception(hook.exc_type, hook.exc_value, hook.exc_traceback)
    sys.stderr.write("servers: %s failed, and every server with it\n" % hook.thread.name)
    sys.stderr.flush()
    os._exit(1)


def main(argv):
    global _log
    if len(argv) < 2:
        sys.exit(__doc__)
    threading.excepthook = failed
    _log = open(argv[0], "a")
    for word in argv[1:]:
        try:
            print("%s %s %d" % start(word), flush=True)
        except (OSError, ValueError, KeyError, ssl.SSLError) as e:
            sys.exit("servers: %s: %s" % (word, e))
    print("ready", flush=True)
    threading.Event().wait()


if __name__ == "__main__":
    main(sys.argv[1:])
