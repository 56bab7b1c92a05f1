#!/usr/bin/env python3
"""A DNS server on 127.0.0.1:53, for checks inside a private network
namespace: it answers A queries for the names given, and every other
question with no record (a name it does not know: no such name). Each
question is written to LOG as it comes, a line "TYPE NAME", so that a check
can tell that a lookup was made.

    scripts/common/loopback-dns.py LOG NAME=IPV4 ...
"""
import socket
import struct
import sys

log = open(sys.argv[1], "a", buffering=1)
names = dict(arg.lower().split("=", 1) for arg in sys.argv[2:])
server = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
server.bind(("127.0.0.1", 53))
while True:
    packet, peer = server.recvfrom(512)
    if len(packet) < 12:
        continue
    labels, at = [], 12
    while at < len(packet) and packet[at]:
        labels.append(packet[at + 1:at + 1 + packet[at]].decode("ascii", "replace"))
        at += 1 + packet[at]
    if at + 5 > len(packet):
        continue
    name = ".".join(labels).lower()
    qtype = struct.unpack("!H", packet[at + 1:at + 3])[0]
    question = packet[12:at + 5]
    log.write("%d %s\n" % (qtype, name))
    known = name in names
    answers = b""
    if known and qtype == 1:
        answers = b"\xc0\x0c" + struct.pack("!HHIH", 1, 1, 60, 4) + socket.inet_aton(names[name])
    flags = 0x8400 | (packet[2] & 1) << 8 | (0 if known else 3)
    header = packet[:2] + struct.pack("!HHHHH", flags, 1, 1 if answers else 0, 0, 0)
    server.sendto(header + question + answers, peer)
