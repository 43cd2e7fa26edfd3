#!/usr/bin/env python3
"""Reads a recording of outgoing packets: records of (float64 time, uint32
body length, body), little-endian. Prints one line per record:
"<time> <length> <body hex>"; exits 1 on a cut record."""
import struct
import sys

data = open(sys.argv[1], "rb").read()
pos = 0
while pos < len(data):
    if pos + 12 > len(data):
        sys.exit("cut record head")
    time, length = struct.unpack_from("<dI", data, pos)
    pos += 12
    if pos + length > len(data):
        sys.exit("cut record body")
    print(time, length, data[pos:pos + length].hex())
    pos += length
