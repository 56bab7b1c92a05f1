#!/usr/bin/env python3
"""The project's download host as the release checks see it: the files of a
published tree (scripts/release/publish.sh) over HTTPS, on loopback in the
check's own network, with a certificate of the check's throwaway CA.

    scripts/common/site-server.py DIR CERT KEY ADDRESS LOG

DIR may be a symbolic link: it is followed at each request, so a check
moves the host to another tree (a newer release, a changed file) by
pointing the link elsewhere. Each request's status and path go to LOG.
"""
import functools
import http.server
import ssl
import sys

directory, cert, key, address, log = sys.argv[1:6]


class Handler(http.server.SimpleHTTPRequestHandler):
    # apt keeps its connection for the next file, as any host lets it.
    protocol_version = "HTTP/1.1"

    def log_message(self, format, *args):
        with open(log, "a") as out:
            out.write("%s\n" % (format % args))


class Server(http.server.ThreadingHTTPServer):
    def shutdown_request(self, request):
        # A TLS close before the TCP one: OpenSSL 3 clients (apt, curl)
        # take a bare end of the connection for a cut transfer.
        try:
            request.unwrap()
        except (OSError, ValueError):
            pass
        super().shutdown_request(request)


server = Server((address, 443), functools.partial(Handler, directory=directory))
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(cert, key)
server.socket = context.wrap_socket(server.socket, server_side=True)
server.serve_forever()
