#!/usr/bin/python3
"""Writes avatar GLB fixtures with struct and numpy into the folder given.

avatar.glb: a "Wolf3D_Head" mesh with 7 morph targets and a sparse position
accessor, a "Wolf3D_Hands" mesh, a "Wolf3D_Glasses" mesh with a BLEND
material, and a material with a normal texture (an embedded 2x2 PNG).
positions.bin: the head's positions after the sparse substitution (float32).
Faulty variants: sparse-past-count.glb, no-scene.glb, bad-node.glb,
bad-child.glb, missing-image.glb, outside-file.glb, vertex-past-count.glb, cycle.glb and
truncated.glb.
"""
import json
import struct
import sys
import zlib
from pathlib import Path

import numpy as np

out = Path(sys.argv[1])
out.mkdir(parents=True, exist_ok=True)


def png(width, height, rgba):
    raw = b"".join(b"\0" + bytes(rgba[y * width * 4:(y + 1) * width * 4]) for y in range(height))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


class Builder:
    def __init__(self):
        self.blob = bytearray()
        self.views = []
        self.accessors = []

    def view(self, data, target=None):
        while len(self.blob) % 4:
            self.blob.append(0)
        view = {"buffer": 0, "byteOffset": len(self.blob), "byteLength": len(data)}
        if target:
            view["target"] = target
        self.blob += data
        self.views.append(view)
        return len(self.views) - 1

    def accessor(self, array, kind, target=34962, sparse=None, with_view=True):
        array = np.ascontiguousarray(array)
        component = {np.float32: 5126, np.uint16: 5123, np.uint32: 5125}[array.dtype.type]
        acc = {"componentType": component, "count": int(array.shape[0]), "type": kind}
        if with_view:
            acc["bufferView"] = self.view(array.tobytes(), target)
        if kind == "VEC3" and array.dtype == np.float32:
            acc["min"] = array.min(axis=0).tolist()
            acc["max"] = array.max(axis=0).tolist()
        if sparse is not None:
            indices, values = sparse
            acc["sparse"] = {"count": int(len(indices)),
                             "indices": {"bufferView": self.view(np.asarray(indices, np.uint16).tobytes()),
                                         "componentType": 5123},
                             "values": {"bufferView": self.view(np.asarray(values, np.float32).tobytes())}}
        self.accessors.append(acc)
        return len(self.accessors) - 1


rng = np.random.default_rng(7)
b = Builder()
# The head: a 3x3 grid of vertices (8 triangles) facing the viewer.
grid = np.array([[x, y, 0.0] for y in (-0.1, 0.0, 0.1) for x in (-0.1, 0.0, 0.1)], np.float32)
grid[:, 1] += 0.65
grid[:, 2] += rng.normal(0, 0.003, len(grid)).astype(np.float32)
sparse_indices = [1, 4, 7]
sparse_values = grid[sparse_indices] + np.float32([0.0, 0.0, 0.02])
patched = grid.copy()
patched[sparse_indices] = sparse_values
normals = np.tile(np.float32([0, 0, 1]), (9, 1))
uvs = np.array([[x, y] for y in (0, 0.5, 1) for x in (0, 0.5, 1)], np.float32)
tris = []
for row in range(2):
    for col in range(2):
        a = row * 3 + col
        tris += [a, a + 1, a + 3, a + 1, a + 4, a + 3]
head_pos = b.accessor(grid, "VEC3", sparse=(sparse_indices, sparse_values))
head_nrm = b.accessor(normals, "VEC3")
head_uv = b.accessor(uvs, "VEC2")
head_idx = b.accessor(np.array(tris, np.uint16), "SCALAR", 34963)
targets = []
for t in range(7):
    delta = np.zeros((9, 3), np.float32)
    delta[t % 9] = [0.01 * (t % 3), 0.012 * (t + 1), 0.0]
    targets.append({"POSITION": b.accessor(delta, "VEC3")})
# The hands: one triangle; the glasses: one quad, blended.
hands_pos = b.accessor(np.float32([[0.2, 0.3, 0], [0.3, 0.3, 0], [0.25, 0.4, 0]]), "VEC3")
hands_idx = b.accessor(np.array([0, 1, 2], np.uint16), "SCALAR", 34963)
glass_pos = b.accessor(np.float32([[-0.1, 0.62, 0.02], [0.1, 0.62, 0.02], [0.1, 0.68, 0.02], [-0.1, 0.68, 0.02]]),
                       "VEC3")
glass_idx = b.accessor(np.array([0, 1, 2, 0, 2, 3], np.uint16), "SCALAR", 34963)
image_view = b.view(png(2, 2, [128, 128, 255, 255] * 4))

gltf = {
    "asset": {"version": "2.0", "copyright": "Ready Player Me fixture of the Velmora tests"},
    "scene": 0,
    "scenes": [{"nodes": [0]}],
    "nodes": [{"name": "Armature", "children": [1, 2, 3]},
              {"name": "Head", "mesh": 0}, {"name": "Hands", "mesh": 1}, {"name": "Glasses", "mesh": 2}],
    "meshes": [
        {"name": "Wolf3D_Head", "primitives": [{"attributes": {"POSITION": head_pos, "NORMAL": head_nrm,
                                                              "TEXCOORD_0": head_uv},
                                                "indices": head_idx, "material": 0, "targets": targets}]},
        {"name": "Wolf3D_Hands", "primitives": [{"attributes": {"POSITION": hands_pos}, "indices": hands_idx,
                                                 "material": 0}]},
        {"name": "Wolf3D_Glasses", "primitives": [{"attributes": {"POSITION": glass_pos}, "indices": glass_idx,
                                                   "material": 1}]},
    ],
    "materials": [
        {"name": "Skin", "pbrMetallicRoughness": {"baseColorFactor": [0.8, 0.6, 0.5, 1.0]},
         "normalTexture": {"index": 0}},
        {"name": "Glass", "alphaMode": "BLEND",
         "pbrMetallicRoughness": {"baseColorFactor": [0.2, 0.4, 0.9, 0.5]}},
    ],
    "textures": [{"source": 0}],
    "images": [{"bufferView": image_view, "mimeType": "image/png"}],
    "accessors": b.accessors,
    "bufferViews": b.views,
}


def glb(doc, blob):
    text = json.dumps(doc, separators=(",", ":")).encode()
    text += b" " * (-len(text) % 4)
    blob = bytes(blob) + b"\0" * (-len(blob) % 4)
    doc_buffers = len(blob)
    body = struct.pack("<II", len(text), 0x4E4F534A) + text + struct.pack("<II", len(blob), 0x004E4942) + blob
    return struct.pack("<III", 0x46546C67, 2, 12 + len(body)) + body


def write(name, doc):
    doc = json.loads(json.dumps(doc))
    doc["buffers"] = [{"byteLength": len(b.blob) + (-len(b.blob) % 4)}]
    (out / name).write_bytes(glb(doc, b.blob))


write("avatar.glb", gltf)
(out / "positions.bin").write_bytes(patched.tobytes())


def variant(name, change):
    doc = json.loads(json.dumps(gltf))
    change(doc)
    write(name, doc)


def sparse_past(doc):
    # The sparse indices view gets an index of 9 (the count is 9).
    view = doc["bufferViews"][doc["accessors"][head_pos]["sparse"]["indices"]["bufferView"]]
    at = view["byteOffset"]
    b.blob[at:at + 2] = struct.pack("<H", 9)


saved = bytes(b.blob)
variant("sparse-past-count.glb", sparse_past)
b.blob[:] = saved


def vertex_past(doc):
    view = doc["bufferViews"][doc["accessors"][head_idx]["bufferView"]]
    at = view["byteOffset"]
    b.blob[at:at + 2] = struct.pack("<H", 40)


variant("vertex-past-count.glb", vertex_past)
b.blob[:] = saved
variant("no-scene.glb", lambda d: (d.pop("scenes"), d.pop("scene")))
variant("bad-node.glb", lambda d: d["nodes"][1].update(mesh=7))
variant("bad-child.glb", lambda d: d["nodes"][0].update(children=[1, 2, 12]))
variant("cycle.glb", lambda d: d["nodes"][1].update(children=[0]))
variant("missing-image.glb", lambda d: d["textures"][0].update(source=4))
variant("outside-file.glb", lambda d: d["images"].__setitem__(0, {"uri": "../../../../../etc/hostname"}))
whole = (out / "avatar.glb").read_bytes()
(out / "truncated.glb").write_bytes(whole[: len(whole) // 2])
