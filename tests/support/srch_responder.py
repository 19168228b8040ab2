#!/usr/bin/env python3
"""A PlayStation stand-in for the console search tests: answers SRCH probes on ports 9302 and 987.

Runs inside a test network namespace only. Usage: srch_responder.py NAME
"""
import select
import socket
import sys

name = sys.argv[1]
socks = []
for port in (9302, 987):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind(("0.0.0.0", port))
    socks.append(s)
kind = {9302: "PS5", 987: "PS4"}
print("ready", flush=True)
while True:
    ready, _, _ = select.select(socks, [], [], 1.0)
    for s in ready:
        data, peer = s.recvfrom(2048)
        if not data.startswith(b"SRCH * HTTP/1.1\n"):
            continue
        port = s.getsockname()[1]
        reply = "HTTP/1.1 620 Server Standby\nhost-id:0123456789AB\nhost-type:%s\nhost-name:%s\n" % (kind[port], name)
        s.sendto(reply.encode(), peer)
