#!/usr/bin/python3
"""Writes LIF files for the reader tests.

The layout follows the published description of the container: the test
value 0x70, the header length, one byte 0x2A, the XML's length in characters
and the XML in UTF-16; then memory blocks, each the test value, a description
length, one byte, the memory size (4 bytes in container version 1, 8 in
version 2), one byte, the id's length in characters, the id in UTF-16 and the
data. The first image's frame k is the k-th memory block of non-zero size.

Inside a frame's block, plane z of channel i is plane (z * channels + i).
The arrays of every frame and channel (z, y, x) are dumped beside the file as
"<file>.f<frame>c<channel>.raw".

Usage: lif_fixtures.py <output> '<json options>'
"""

import json
import struct
import sys

import numpy as np


def utf16(text):
    return text.encode("utf-16-le")


def write(path, o):
    version = o.get("version", 2)
    resolutions = o.get("resolutions", [8])
    dims = o.get("dims", [[16, 1.6e-05, "m"], [12, 1.2e-05, "m"], [3, 6e-06, "m"]])
    frames = o.get("frames", 1)
    stamps = o.get("timeStamps", frames)
    bits = resolutions[-1] if resolutions else 8
    dtype = "u1" if bits <= 8 else "<u2" if bits <= 16 else "<u4"
    channels = max(len(resolutions), 1)  # data of one channel even when none is described
    read_channels = min(channels, 4)

    channel_xml = "".join(
        f'<ChannelDescription DataType="0" ChannelTag="0" Resolution="{r}" BytesInc="0"/>'
        for r in resolutions)
    dim_xml = ""
    for i, d in enumerate(dims):
        unit = f' Unit="{d[2]}"' if len(d) > 2 else ""
        dim_xml += (f'<DimensionDescription DimID="{i + 1}" NumberOfElements="{d[0]}" '
                    f'Origin="0" Length="{d[1]}"{unit}/>')
    stamp_xml = "".join(f"<TimeStamp HighInteger=\"0\" LowInteger=\"{k}\"/>" for k in range(stamps))
    xml = (f'<LMSDataContainerHeader Version="{version}"><Element Name="image"><Data><Image>'
           f"<ImageDescription><Channels>{channel_xml}</Channels>"
           f"<Dimensions>{dim_xml}</Dimensions></ImageDescription>"
           f"<TimeStampList NumberOfTimeStamps=\"{stamps}\">{stamp_xml}</TimeStampList>"
           "</Image></Data><Memory Size=\"0\" MemoryBlockID=\"MemBlock_0\"/></Element>"
           "</LMSDataContainerHeader>")
    xml_bytes = utf16(xml)
    out = bytearray()
    out += struct.pack("<ii", o.get("testValue", 0x70), 1 + 4 + len(xml_bytes))
    out += struct.pack("<Bi", 0x2A, len(xml)) + xml_bytes

    x = dims[0][0]
    y = dims[1][0] if len(dims) > 1 else 1
    z = dims[2][0] if len(dims) > 2 else 1
    rng = np.random.default_rng(o.get("seed", 11))
    top = (1 << min(bits, 31)) - 1

    def block(data, index):
        ident = utf16(f"MemBlock_{index}")
        size = struct.pack("<I", len(data)) if version == 1 else struct.pack("<Q", len(data))
        return (struct.pack("<iiB", 0x70, 0, 0x2A) + size + struct.pack("<Bi", 0x2A, len(ident) // 2)
                + ident + data)

    index = 0
    for f in range(o.get("blocks", frames)):
        if f == o.get("zeroBlockBefore", -1):
            out += block(b"", index)
            index += 1
        array = rng.integers(0, top, size=(z, channels, y, x), endpoint=True).astype(dtype)
        for c in range(read_channels):
            np.ascontiguousarray(array[:, c]).tofile(f"{path}.f{f}c{c}.raw")
        out += block(array.tobytes(), index)
        index += 1
    cut = o.get("truncate", 0)
    with open(path, "wb") as handle:
        handle.write(out[:len(out) - cut] if cut else out)


if __name__ == "__main__":
    write(sys.argv[1], json.loads(sys.argv[2]))
