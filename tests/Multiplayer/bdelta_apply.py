#!/usr/bin/env python3
"""Independent reader of the binary delta format, for the tests.

usage: bdelta_apply.py LIST
LIST names one case per line: "old delta expected". Each delta is applied to
its old content and the result compared with the expected bytes; prints
"ok N" when all match, otherwise the first mismatching case and exits 1.
"""
import sys


def apply(old: bytes, delta: bytes) -> bytes:
    if not delta:
        raise ValueError("empty delta")
    if delta[0] == 0x0A:
        return delta[1:]
    if delta[0] != 0x0B:
        raise ValueError("unknown form byte")
    out = bytearray()
    pos, cursor = 1, 0
    while pos < len(delta):
        head = delta[pos]
        pos += 1
        op, n = head & 3, head >> 2
        if op == 0 or head >= 20:
            raise ValueError("bad head")
        if n == 0:
            length = 1
        else:
            if pos + n > len(delta):
                raise ValueError("truncated length")
            length = int.from_bytes(delta[pos:pos + n], "big")
            pos += n
        if op == 1:  # copy
            if cursor + length > len(old):
                raise ValueError("copy past old")
            out += old[cursor:cursor + length]
            cursor += length
        elif op == 2:  # skip
            if cursor + length > len(old):
                raise ValueError("skip past old")
            cursor += length
        else:  # insert
            if pos + length > len(delta):
                raise ValueError("insert past delta")
            out += delta[pos:pos + length]
            pos += length
    return bytes(out)


def main():
    count = 0
    with open(sys.argv[1]) as listing:
        for line in listing:
            names = line.split()
            if not names:
                continue
            old, delta, expected = (open(n, "rb").read() for n in names)
            if apply(old, delta) != expected:
                print("mismatch", names[1])
                sys.exit(1)
            count += 1
    print("ok", count)


if __name__ == "__main__":
    main()
