"""Parses a mask octree file (.vlk) and its index backup (.mib) with struct.

Prints one line: "magic=.. version=.. block=x,y,z frames=.. height=..
channels=.. type=.. capacity=.. nodes=.. count=.. nonzero=.. dataend=..
tag=.. tableoffset=.. size=.. backup=<offset>,<size>,<same table: 1/0>".
"""
import struct
import sys

vlk = open(sys.argv[1], "rb").read()
magic, version, bx, by, bz, frames, height, channels, dtype = struct.unpack_from("<Ii7i", vlk, 0)
table_offset = struct.unpack_from("<Q", vlk, len(vlk) - 12)[0]
capacity, nodes, count = struct.unpack_from("<3i", vlk, table_offset)
entries = struct.unpack_from(f"<{count}Q", vlk, table_offset + 12)
data_end, tag = struct.unpack_from("<QI", vlk, table_offset + 12 + 8 * count)
table = vlk[table_offset:]
backup = "none"
if len(sys.argv) > 2:
    mib = open(sys.argv[2], "rb").read()
    b_offset, b_size = struct.unpack_from("<QQ", mib, 0)
    backup = f"{b_offset},{b_size},{int(mib[16:] == table)}"
print(
    f"magic={magic:#x} version={version} block={bx},{by},{bz} frames={frames} height={height} "
    f"channels={channels} type={dtype} capacity={capacity} nodes={nodes} count={count} "
    f"nonzero={sum(1 for e in entries if e)} dataend={data_end} tag={tag.to_bytes(4, 'little').decode()} "
    f"tableoffset={table_offset} size={len(vlk)} backup={backup}"
)
