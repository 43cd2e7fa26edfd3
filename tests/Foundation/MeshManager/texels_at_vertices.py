"""The colour a textured model shows at each vertex, read the way each format
defines it: an OBJ's v counts from the image's bottom row, a glTF's from its
top row. Usage: texels_at_vertices.py MODEL.obj|MODEL.glb

Prints one line per vertex, "x y z r g b", the colour taken from the pixel
that holds (u, v) (coordinates are clamped to the image). The image is the
OBJ material's map_Kd, or the GLB's first image (embedded or by uri), each
resolved against the model's folder.
"""
import json
import os
import struct
import sys

from PIL import Image


def pixel(image, u, v_from_top):
    w, h = image.size
    x = min(max(int(u * w), 0), w - 1)
    y = min(max(int(v_from_top * h), 0), h - 1)
    return image.getpixel((x, y))[:3]


def read_obj(path):
    folder = os.path.dirname(path)
    positions, coords, corners, library = [], [], [], None
    for line in open(path):
        parts = line.split()
        if not parts:
            continue
        if parts[0] == "mtllib":
            library = line.split(None, 1)[1].strip()
        elif parts[0] == "v":
            positions.append(tuple(float(p) for p in parts[1:4]))
        elif parts[0] == "vt":
            coords.append((float(parts[1]), float(parts[2])))
        elif parts[0] == "f":
            for corner in parts[1:]:
                fields = corner.split("/")
                corners.append((int(fields[0]) - 1, int(fields[1]) - 1))
    image_name = None
    for line in open(os.path.join(folder, library)):
        if line.split()[:1] == ["map_Kd"]:
            image_name = line.split(None, 1)[1].strip()
    image = Image.open(os.path.join(folder, image_name)).convert("RGB")
    seen = {}
    for p, t in corners:
        u, v = coords[t]
        seen[(p, t)] = (positions[p], pixel(image, u, 1.0 - v))
    return list(seen.values())


def read_glb(path):
    folder = os.path.dirname(path)
    data = open(path, "rb").read()
    length = struct.unpack_from("<I", data, 12)[0]
    gltf = json.loads(data[20:20 + length])
    binary = data[20 + length + 8:]

    def floats(index, width):
        accessor = gltf["accessors"][index]
        view = gltf["bufferViews"][accessor["bufferView"]]
        at = view.get("byteOffset", 0) + accessor.get("byteOffset", 0)
        stride = view.get("byteStride", 4 * width)
        return [struct.unpack_from("<%df" % width, binary, at + stride * k)
                for k in range(accessor["count"])]

    source = gltf["images"][gltf["textures"][0]["source"]]
    if "uri" in source:
        image = Image.open(os.path.join(folder, source["uri"]))
    else:
        import io
        view = gltf["bufferViews"][source["bufferView"]]
        at = view.get("byteOffset", 0)
        image = Image.open(io.BytesIO(binary[at:at + view["byteLength"]]))
    image = image.convert("RGB")
    out = []
    for mesh in gltf["meshes"]:
        for primitive in mesh["primitives"]:
            attributes = primitive["attributes"]
            for p, (u, v) in zip(floats(attributes["POSITION"], 3),
                                 floats(attributes["TEXCOORD_0"], 2)):
                out.append((p, pixel(image, u, v)))
    return out


path = sys.argv[1]
vertices = read_glb(path) if path.lower().endswith(".glb") else read_obj(path)
for (x, y, z), (r, g, b) in vertices:
    print("%g %g %g %d %d %d" % (x, y, z, r, g, b))
