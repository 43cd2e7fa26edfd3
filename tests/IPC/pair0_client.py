#!/usr/bin/python3
"""A control-channel client written from the wire format alone (no libnng):
the SP header exchange of the pair protocol, version 0, and the IPC
transport's framing (one byte 0x01, an 8-byte big-endian length, the body).

Command line:
  pair0_client.py SOCKET [--type N] [--text T | --fill N | --hex H] [--no-nul]
                  [--timeout S] [--repeat N] [--hang-up]
Prints one JSON line per reply ({"reply": "..."} with the text up to its NUL,
{"raw": "hex"} for a reply without a NUL), then {"end": true} after the end
marker, {"closed": true} when the engine closed the connection, or
{"timeout": true}. With --repeat it sends the request N times and prints
{"round_trips_ms": [...]} instead. --hang-up disconnects right after sending.
Exit status 0 after the end marker (or the round trips), 1 otherwise.
"""
import argparse
import json
import socket
import struct
import sys
import time

HEADER = b"\x00SP\x00" + struct.pack(">H", 0x10) + b"\x00\x00"  # pair v0
END_MARKER = b"\t\x00"


class Pair0:
    def __init__(self, path, timeout=10.0):
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.settimeout(timeout)
        self.sock.connect(path)
        self.sock.sendall(HEADER)
        peer = self._exactly(8)
        if peer[:4] != b"\x00SP\x00" or struct.unpack(">H", peer[4:6])[0] != 0x10:
            raise RuntimeError("the peer does not speak pair v0: %r" % peer)

    def _exactly(self, n):
        data = b""
        while len(data) < n:
            chunk = self.sock.recv(n - len(data))
            if not chunk:
                raise ConnectionError("closed")
            data += chunk
        return data

    def send(self, body):
        self.sock.sendall(b"\x01" + struct.pack(">Q", len(body)) + body)

    def receive(self):
        head = self._exactly(9)
        if head[0] != 1:
            raise RuntimeError("unexpected message kind %d" % head[0])
        return self._exactly(struct.unpack(">Q", head[1:])[0])

    def request(self, body):
        """Sends one request; returns its replies (bytes) before the end marker."""
        self.send(body)
        replies = []
        while True:
            message = self.receive()
            if message == END_MARKER:
                return replies
            replies.append(message)

    def close(self):
        self.sock.close()


def request_bytes(type_, text=None, raw=None, nul=True):
    if raw is not None:
        return raw
    body = struct.pack("<I", type_)
    if text is not None:
        body += text.encode("utf-8") + (b"\x00" if nul else b"")
    return body


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("socket")
    parser.add_argument("--type", type=int, default=8)
    parser.add_argument("--text")
    parser.add_argument("--hex")
    parser.add_argument("--fill", type=int, default=0, help="a text of that many letters")
    parser.add_argument("--no-nul", action="store_true")
    parser.add_argument("--timeout", type=float, default=30.0)
    parser.add_argument("--repeat", type=int, default=0)
    parser.add_argument("--hang-up", action="store_true")
    args = parser.parse_args()
    raw = bytes.fromhex(args.hex) if args.hex is not None else None
    text = "a" * args.fill if args.fill else args.text
    body = request_bytes(args.type, text, raw, not args.no_nul)
    try:
        client = Pair0(args.socket, args.timeout)
    except (OSError, ConnectionError, RuntimeError) as error:
        print(json.dumps({"connect_failed": str(error)}), flush=True)
        return 1
    if args.repeat:
        times = []
        for _ in range(args.repeat):
            start = time.perf_counter()
            client.request(body)
            times.append((time.perf_counter() - start) * 1000.0)
        print(json.dumps({"round_trips_ms": times}), flush=True)
        return 0
    try:
        client.send(body)
    except OSError:
        print(json.dumps({"closed": True}), flush=True)
        return 1
    if args.hang_up:
        client.close()
        print(json.dumps({"hung_up": True}), flush=True)
        return 0
    while True:
        try:
            message = client.receive()
        except socket.timeout:
            print(json.dumps({"timeout": True}), flush=True)
            return 1
        except (ConnectionError, OSError):
            print(json.dumps({"closed": True}), flush=True)
            return 1
        if message == END_MARKER:
            print(json.dumps({"end": True}), flush=True)
            return 0
        nul = message.find(b"\x00")
        if nul == len(message) - 1:
            print(json.dumps({"reply": message[:-1].decode("utf-8", "replace")}), flush=True)
        else:
            print(json.dumps({"raw": message.hex()}), flush=True)


if __name__ == "__main__":
    sys.exit(main())
