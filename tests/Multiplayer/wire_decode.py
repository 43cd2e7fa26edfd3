#!/usr/bin/env python3
"""Decodes captured session datagrams from the published layout alone.

Input lines: "<udp source port> <payload hex>" (tshark -T fields -e udp.srcport
-e udp.payload). Output, one line per datagram:
"<source port> <sequence> <ack> <ackBitfield> <type> <retries> <clientSlots>
<groupID> <groupSize> <body length> <first record's state identifier or ->"
Datagrams without the magic are printed as "<source port> foreign".
"""
import struct
import sys

HEADER = struct.Struct("<IIIBBQIHH")  # 30 bytes after the 4-byte magic
assert HEADER.size == 30

for line in sys.stdin:
    fields = line.split()
    if len(fields) != 2:
        continue
    port, payload = fields[0], bytes.fromhex(fields[1].replace(":", ""))
    if payload[:4] != b"vl01" or len(payload) < 34:
        print(port, "foreign")
        continue
    seq, ack, bits, kind, retries, when, slots, gid, gsize = HEADER.unpack_from(payload, 4)
    body = payload[34:]
    first = str(struct.unpack_from("<i", body)[0]) if kind == 104 and len(body) >= 4 else "-"
    print(port, seq, ack, bits, kind, retries, slots, gid, gsize, len(body), first)
