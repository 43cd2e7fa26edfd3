#!/usr/bin/python3
"""An independent reader of binary glTF 2.0 files (struct and json only),
following the published glTF 2.0 binary layout, checking what the mesh
export writes. Prints "ok" and a summary line, or the first disagreement and exits 1.

usage: glb_check.py FILE.glb STRIDE TRIANGLES VERTICES [COLOUR r,g,b | TEXTURE]
"""
import json
import math
import os
import struct
import sys


def fail(message):
    print("FAIL: " + message)
    sys.exit(1)


def main():
    path, stride, triangles, vertices = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
    extra = sys.argv[5:]
    data = open(path, "rb").read()
    magic, version, length = struct.unpack_from("<4sII", data, 0)
    if magic != b"glTF" or version != 2 or length != len(data):
        fail("header %r %d %d of %d bytes" % (magic, version, length, len(data)))
    json_length, json_type = struct.unpack_from("<II", data, 12)
    if json_type != 0x4E4F534A or json_length % 4:
        fail("first chunk is not JSON padded to 4")
    doc = json.loads(data[20:20 + json_length].decode("utf-8"))
    at = 20 + json_length
    bin_length, bin_type = struct.unpack_from("<II", data, at)
    if bin_type != 0x004E4942:
        fail("second chunk is not BIN")
    binary = data[at + 8:at + 8 + bin_length]
    if doc["asset"]["version"] != "2.0":
        fail("asset version")
    if len(doc["buffers"]) != 1 or "uri" in doc["buffers"][0]:
        fail("one embedded buffer expected")
    colours = stride in (5, 7)
    texcoords = stride >= 6
    index_size = 2 if vertices <= 65535 else 4
    i_bytes = 3 * triangles * index_size
    pad = (-i_bytes) % 4
    v = vertices
    expected = [  # view offset, length, stride, target, component, type, count
        (0, i_bytes, None, 34963, 5123 if index_size == 2 else 5125, "SCALAR", 3 * triangles),
        (i_bytes + pad, 12 * v, None, 34962, 5126, "VEC3", v),
        (i_bytes + pad + 12 * v, 12 * v, 12, 34962, 5126, "VEC3", v),
    ]
    at = i_bytes + pad + 24 * v
    if colours:
        expected.append((at, 4 * v, 4, 34962, 5121, "VEC4", v))
        at += 4 * v
    if texcoords:
        expected.append((at, 8 * v, 8, 34962, 5126, "VEC2", v))
    views, accessors = doc["bufferViews"], doc["accessors"]
    if len(views) != len(expected) or len(accessors) != len(expected):
        fail("%d views and %d accessors, %d expected" % (len(views), len(accessors), len(expected)))
    for i, (offset, size, step, target, component, kind, count) in enumerate(expected):
        view, accessor = views[i], accessors[i]
        got = (view.get("byteOffset", 0), view["byteLength"], view.get("byteStride"),
               view.get("target"), accessor["componentType"], accessor["type"], accessor["count"])
        if got != (offset, size, step, target, component, kind, count):
            fail("view/accessor %d is %r, expected %r" % (i, got, expected[i]))
        if view["buffer"] != 0 or accessor["bufferView"] != i or accessor.get("byteOffset", 0):
            fail("accessor %d does not map view %d of buffer 0" % (i, i))
    if colours and not accessors[3].get("normalized"):
        fail("colours are not normalized")
    if binary[i_bytes:i_bytes + pad] != b"\0" * pad:
        fail("padding is not zero")
    positions = [struct.unpack_from("<3f", binary, i_bytes + pad + 12 * k) for k in range(v)]
    lo = [min(p[a] for p in positions) for a in range(3)]
    hi = [max(p[a] for p in positions) for a in range(3)]
    if accessors[1].get("min") != lo or accessors[1].get("max") != hi:
        fail("position bounds %r %r, read %r %r" % (accessors[1].get("min"), accessors[1].get("max"), lo, hi))
    fmt = "<%d%s" % (3 * triangles, "H" if index_size == 2 else "I")
    indices = struct.unpack_from(fmt, binary, 0)
    if max(indices) >= v:
        fail("an index beyond the vertices")
    for k in range(v):
        n = struct.unpack_from("<3f", binary, i_bytes + pad + 12 * v + 12 * k)
        if abs(math.sqrt(sum(c * c for c in n)) - 1.0) > 1e-5:
            fail("normal %d is not unit length" % k)
    primitive = doc["meshes"][0]["primitives"][0]
    attributes = {"POSITION": 1, "NORMAL": 2}
    if colours:
        attributes["COLOR_0"] = 3
    if texcoords:
        attributes["TEXCOORD_0"] = 4 if colours else 3
    if primitive["attributes"] != attributes or primitive["indices"] != 0 or primitive.get("mode", 4) != 4:
        fail("primitive %r" % primitive)
    if doc["nodes"] != [{"mesh": 0}] or doc["scenes"][0]["nodes"] != [0] or doc.get("scene") != 0:
        fail("node and scene")
    material = None
    if "material" in primitive:
        material = doc["materials"][primitive["material"]]["pbrMetallicRoughness"]
    if extra and extra[0] == "COLOUR":
        want = [float(c) / 255.0 for c in extra[1].split(",")] + [1.0]
        got = material and material.get("baseColorFactor")
        if not got or any(abs(a - b) > 1e-6 for a, b in zip(got, want)):
            fail("base colour %r, expected %r" % (got, want))
    elif extra and extra[0] == "TEXTURE":
        if not material or material.get("baseColorTexture", {}).get("index") != 0:
            fail("no base colour texture")
        image = doc["images"][doc["textures"][0]["source"]]
        uri = image["uri"]
        if not uri.startswith("../textures/") or "bufferView" in image:
            fail("image uri %r" % uri)
        png = os.path.normpath(os.path.join(os.path.dirname(path), uri))
        if not os.path.isfile(png):
            fail("texture %s missing" % png)
        print("texture " + png)
    elif material is not None:
        fail("a material where none was expected")
    p0 = positions[0]
    print("ok first %g %g %g" % p0)
    if texcoords:
        at = expected[-1][0]
        print("uv " + " ".join("%g,%g" % struct.unpack_from("<2f", binary, at + 8 * k) for k in range(v)))


main()
