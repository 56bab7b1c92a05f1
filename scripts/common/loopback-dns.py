#!/usr/bin/env python3
"""The DNS server of the tests and the loopback checks, on 127.0.0.1:53 or,
with --address, port 53 of another loopback address (so that a resolv.conf
naming several servers gets one on each), inside a private network namespace
(scripts/common/namespace.sh). Each name given gets its answers; any other
name gets "no such name", or, with --silent, no answer at all. Each question
is written to LOG as it comes, a line "A NAME", "AAAA NAME" or "other NAME",
so that a check can tell what was looked up. Prints "ready" once it listens.

    loopback-dns.py [--silent] [--address ADDRESS] LOG NAME=ANSWER ...

ANSWER is an IPv4 address (the A record; AAAA has none), or "A,AAAA", each
an address, "none" (the name has no record of that type) or "silent" (that
question gets no answer, and the resolver waits out its time limit).
"""
import ipaddress
import socket
import struct
import sys

args = sys.argv[1:]
silent = False
address = "127.0.0.1"
while args[:1] in (["--silent"], ["--address"]):
    if args[0] == "--silent":
        silent = True
        args = args[1:]
    else:
        address = args[1]
        args = args[2:]
log = open(args[0], "a", buffering=1)
names = {}
for arg in args[1:]:
    name, answer = arg.lower().split("=", 1)
    a, aaaa = answer.split(",", 1) if "," in answer else (answer, "none")
    names[name] = {1: a, 28: aaaa}

server = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
server.bind((address, 53))
print("ready", flush=True)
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
    log.write("%s %s\n" % ({1: "A", 28: "AAAA"}.get(qtype, "other"), name))
    if name not in names and silent:
        continue
    answer = names[name].get(qtype, "none") if name in names else "nx"
    if answer == "silent":
        continue
    question = packet[12:at + 5]
    record = b""
    if answer not in ("none", "nx"):
        data = ipaddress.ip_address(answer).packed
        record = b"\xc0\x0c" + struct.pack("!HHIH", qtype, 1, 60, len(data)) + data
    # An answer, authoritative, recursion-desired echoed; 3: no such name.
    flags = 0x8400 | (packet[2] & 1) << 8 | (3 if answer == "nx" else 0)
    header = packet[:2] + struct.pack("!HHHHH", flags, 1, 1 if record else 0, 0, 0)
    server.sendto(header + question + record, peer)
