#!/usr/bin/env python3
"""Session servers answering discovery, for a private network namespace that
holds only the loopback device (never run on a shared network).

usage: discovery_peer.py SECONDS ROUND...

Listens on port 80 of every address of the namespace, prints "ready", and
answers the n-th discovery request it hears with the replies of ROUND n: a
comma-separated list of last octets, each reply sent from 127.0.0.<octet>
port 80 with the name "server-<octet>", the access code "*" and the hash
"hash". Prints "request N" for each request it answers, and ends after the
last round or after SECONDS.
"""
import socket
import struct
import sys
import time

MAGIC = b"vl01"
HEADER = struct.Struct("<IIIBBQIHH")
DISCOVER_REQUEST, DISCOVER_REPLY = 101, 102


def text(value):
    data = value.encode()
    return struct.pack("<i", len(data)) + data


def main():
    seconds, rounds = float(sys.argv[1]), sys.argv[2:]
    # Port 80 of every address is only the loopback's inside a namespace
    # that has nothing else.
    others = [name for _, name in socket.if_nameindex() if name != "lo"]
    if others:
        sys.exit("discovery_peer.py runs only where lo is the sole device, not beside " +
                 ", ".join(others))
    listener = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("0.0.0.0", 80))
    listener.settimeout(seconds)
    print("ready", flush=True)
    for number, octets in enumerate(rounds, 1):
        while True:
            data, peer = listener.recvfrom(65536)
            if data[:4] == MAGIC and len(data) >= 34 and data[16] == DISCOVER_REQUEST:
                break
        for octet in octets.split(","):
            reply = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            reply.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            reply.bind(("127.0.0.%s" % octet, 80))
            prefix = MAGIC + HEADER.pack(1, 0, 0, DISCOVER_REPLY, 0, int(time.time()), 0, 0, 1)
            reply.sendto(prefix + text("server-" + octet) + text("*") + text("hash"), peer)
            reply.close()
        print("request", number, flush=True)


if __name__ == "__main__":
    main()
