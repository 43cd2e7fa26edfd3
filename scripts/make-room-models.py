#!/usr/bin/python3
"""Writes the room's models in the model layout of docs/formats/bdae.md:

  resources/models/room/room_0_windows.bdae   the office room
  resources/models/ConferenceTable/ConferenceTable.bdae
  resources/models/RoundTable/RoundTable.bdae
  resources/models/OfficeChair/OfficeChair.bdae
  resources/Textures/Square.pvr               the display walls' texture
  resources/Textures/RoomScreen.pvr           the screens' first picture

The room is 8 x 8 x 3 (x, y from -4 to 4, z up from the floor). The viewer's
start pose (0, -1.5, 1.5) looks along +y at the screen "TV" on the far wall.
Its nodes carry the names the engine looks up: "TV" (inside the frame
"Box001"), the second screen "TV001" (inside "Box002" on the left wall),
"WalkingDummyMin" and "WalkingDummyMax" (corners of the walkable floor),
"Camera_000" to "Camera_008" (the intro camera track), the floor "Plane007",
the rug "Plane014", the cabinet "Box003", the ceiling lamps "Object004" and
"Object006" to "Object011" (drawn fully lit), the ceiling and the walls, and
the right wall twice: solid "wall_px001" and with a window "wall_px002".

Run again only to change the room; the files are committed.
"""
import math
import os
import struct
import sys

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "resources")


def string(text):
    data = text.encode("utf-8")
    return struct.pack("<i", len(data)) + data


def material(name, colour=None, texture=None):
    body = string(name) + struct.pack("<i", 9)
    for channel in range(9):
        if channel == 2 and texture:
            body += struct.pack("<i4f", 2, 1, 1, 1, 1) + string(texture)
        elif channel == 2:
            body += struct.pack("<i4f", 1, *colour) + string("")
        else:
            body += struct.pack("<i4f", 0, 0, 0, 0, 0) + string("")
    return body


class Mesh:
    """Triangles with positions, normals and uvs."""

    def __init__(self, material_index):
        self.material = material_index
        self.vertices = []
        self.indices = []

    def quad(self, a, b, c, d, normal, uv=((0, 0), (1, 0), (1, 1), (0, 1))):
        base = len(self.vertices)
        for p, t in zip((a, b, c, d), uv):
            self.vertices.append(tuple(p) + tuple(normal) + tuple(t))
        self.indices += [base, base + 1, base + 2, base, base + 2, base + 3]
        return self

    def box(self, lo, hi):
        x0, y0, z0 = lo
        x1, y1, z1 = hi
        self.quad((x0, y0, z1), (x1, y0, z1), (x1, y1, z1), (x0, y1, z1), (0, 0, 1))
        self.quad((x0, y1, z0), (x1, y1, z0), (x1, y0, z0), (x0, y0, z0), (0, 0, -1))
        self.quad((x0, y0, z0), (x1, y0, z0), (x1, y0, z1), (x0, y0, z1), (0, -1, 0))
        self.quad((x1, y1, z0), (x0, y1, z0), (x0, y1, z1), (x1, y1, z1), (0, 1, 0))
        self.quad((x0, y1, z0), (x0, y0, z0), (x0, y0, z1), (x0, y1, z1), (-1, 0, 0))
        self.quad((x1, y0, z0), (x1, y1, z0), (x1, y1, z1), (x1, y0, z1), (1, 0, 0))
        return self

    def cylinder(self, radius, z0, z1, segments=24):
        for i in range(segments):
            a0 = 2 * math.pi * i / segments
            a1 = 2 * math.pi * (i + 1) / segments
            p0 = (radius * math.cos(a0), radius * math.sin(a0))
            p1 = (radius * math.cos(a1), radius * math.sin(a1))
            n = (math.cos((a0 + a1) / 2), math.sin((a0 + a1) / 2), 0)
            self.quad((p0[0], p0[1], z0), (p1[0], p1[1], z0), (p1[0], p1[1], z1), (p0[0], p0[1], z1), n)
            base = len(self.vertices)
            for p in ((0, 0), p0, p1):
                self.vertices.append((p[0], p[1], z1, 0, 0, 1, 0, 0))
            self.indices += [base, base + 1, base + 2]
        return self

    def encode(self):
        body = struct.pack("<iii", self.material, len(self.vertices), 1 | 2)
        for v in self.vertices:
            body += struct.pack("<8f", *v)
        body += struct.pack("<ii", 2, len(self.indices)) + struct.pack("<%dH" % len(self.indices), *self.indices)
        return body


def translation(x, y, z):
    return [1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, x, y, z, 1]


IDENTITY = translation(0, 0, 0)


def look_at(eye, target):
    """A camera pose (camera to world, column by column) at `eye` looking at
    `target` along its -z axis, its up axis in the vertical plane (z up)."""
    f = [t - e for t, e in zip(target, eye)]
    n = math.sqrt(sum(c * c for c in f))
    f = [c / n for c in f]
    r = [f[1], -f[0], 0.0]  # f x (0, 0, 1)
    n = math.sqrt(sum(c * c for c in r))
    r = [c / n for c in r]
    u = [r[1] * f[2] - r[2] * f[1], r[2] * f[0] - r[0] * f[2], r[0] * f[1] - r[1] * f[0]]
    return r + [0] + u + [0] + [-c for c in f] + [0] + list(eye) + [1]


def node(name, meshes=(), children=(), transform=IDENTITY, visible=True):
    body = string(name) + struct.pack("<16f", *transform) + struct.pack("<B", 1 if visible else 0)
    body += struct.pack("<i", len(meshes)) + b"".join(struct.pack("<i", m) for m in meshes)
    body += struct.pack("<i", len(children)) + b"".join(children)
    return body


def model(path, materials, meshes, nodes):
    body = b"BDAE" + struct.pack("<i", 1)
    body += struct.pack("<i", len(materials)) + b"".join(materials)
    body += struct.pack("<i", len(meshes)) + b"".join(m.encode() for m in meshes)
    body += struct.pack("<i", len(nodes)) + b"".join(nodes)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(body)


def room(path):
    materials = [
        material("Floor", (0.42, 0.36, 0.30, 1)),     # 0
        material("Wall", (0.82, 0.80, 0.76, 1)),      # 1
        material("Ceiling", (0.92, 0.92, 0.90, 1)),   # 2
        material("Frame", (0.08, 0.08, 0.09, 1)),     # 3
        material("Screen", texture="RoomScreen.png"),  # 4
        material("Screen2", texture="RoomScreen.png"),  # 5
        material("Rug", (0.25, 0.33, 0.45, 1)),       # 6
        material("Cabinet", (0.45, 0.30, 0.20, 1)),   # 7
        material("Lamp", (1.0, 0.98, 0.9, 1)),        # 8
    ]
    meshes = []

    def add(mesh):
        meshes.append(mesh)
        return len(meshes) - 1

    S = 4.0
    H = 3.0
    floor = add(Mesh(0).quad((-S, -S, 0), (S, -S, 0), (S, S, 0), (-S, S, 0), (0, 0, 1)))
    ceiling = add(Mesh(2).quad((-S, S, H), (S, S, H), (S, -S, H), (-S, -S, H), (0, 0, -1)))
    wall_nx = add(Mesh(1).quad((-S, -S, 0), (-S, S, 0), (-S, S, H), (-S, -S, H), (1, 0, 0)))
    wall_py = add(Mesh(1).quad((-S, S, 0), (S, S, 0), (S, S, H), (-S, S, H), (0, -1, 0)))
    wall_ny = add(Mesh(1).quad((S, -S, 0), (-S, -S, 0), (-S, -S, H), (S, -S, H), (0, 1, 0)))
    wall_px_solid = add(Mesh(1).quad((S, S, 0), (S, -S, 0), (S, -S, H), (S, S, H), (-1, 0, 0)))
    windowed = Mesh(1)
    # The right wall around a window from y -2 to 2, z 0.9 to 2.3.
    for (y0, y1, z0, z1) in ((-S, -2, 0, H), (2, S, 0, H), (-2, 2, 0, 0.9), (-2, 2, 2.3, H)):
        windowed.quad((S, y1, z0), (S, y0, z0), (S, y0, z1), (S, y1, z1), (-1, 0, 0))
    wall_px_window = add(windowed)
    # The screen frame on the far wall and the screen just in front of it
    # (3:2, 1.8 x 1.2).
    frame = add(Mesh(3).box((-1.0, S - 0.06, 0.84), (1.0, S - 0.01, 2.16)))
    sw, sz0, sz1 = 0.9, 0.9, 2.1
    screen = add(Mesh(4).quad((-sw, S - 0.065, sz0), (sw, S - 0.065, sz0), (sw, S - 0.065, sz1),
                              (-sw, S - 0.065, sz1), (0, -1, 0)))
    frame2 = add(Mesh(3).box((-S + 0.01, -0.8, 1.0), (-S + 0.06, 0.8, 2.0)))
    screen2 = add(Mesh(5).quad((-S + 0.065, -0.7, 1.03), (-S + 0.065, 0.7, 1.03), (-S + 0.065, 0.7, 1.97),
                               (-S + 0.065, -0.7, 1.97), (1, 0, 0)))
    rug = add(Mesh(6).quad((-2.5, -2.0, 0.005), (2.5, -2.0, 0.005), (2.5, 2.0, 0.005), (-2.5, 2.0, 0.005), (0, 0, 1)))
    cabinet = add(Mesh(7).box((2.6, 3.3, 0), (3.8, 3.9, 0.8)))
    lamps = [add(Mesh(8).box((x - 0.3, y - 0.3, H - 0.05), (x + 0.3, y + 0.3, H - 0.005)))
             for (x, y) in ((-2, -2), (0, -2), (2, -2), (-2, 2), (0, 2), (2, 2), (0, 0))]

    cameras = []
    for i in range(9):
        angle = -math.pi / 2 + i * math.pi / 8
        position = (3.0 * math.cos(angle), 3.0 * math.sin(angle), 1.6)
        cameras.append(node("Camera_%03d" % i, transform=look_at(position, (0.0, 0.0, 1.2))))
    nodes = [
        node("Plane007", [floor]),
        node("Plane014", [rug]),
        node("Ceiling", [ceiling]),
        node("Wall_nx", [wall_nx]),
        node("Wall_py", [wall_py]),
        node("Wall_ny", [wall_ny]),
        node("Object004", [lamps[0]]),
        node("Object006", [lamps[1]]),
        node("Object007", [lamps[2]]),
        node("Object008", [lamps[3]]),
        node("Object009", [lamps[4]]),
        node("Object010", [lamps[5]]),
        node("Object011", [lamps[6]]),
        node("wall_px001", [wall_px_solid]),
        node("wall_px002", [wall_px_window]),
        node("Box001", [frame], [node("TV", [screen])]),
        node("Box002", [frame2], [node("TV001", [screen2])]),
        node("Box003", [cabinet]),
        node("WalkingDummyMin", transform=translation(-3.5, -3.5, 0)),
        node("WalkingDummyMax", transform=translation(3.5, 3.5, 0)),
    ] + cameras
    model(path, materials, meshes, nodes)


def conference_table(path):
    materials = [material("TableTop", (0.36, 0.25, 0.17, 1)), material("TableLeg", (0.2, 0.2, 0.22, 1))]
    top = Mesh(0).box((-3.0, -0.6, 0.70), (1.0, 0.6, 0.75))
    legs = Mesh(1)
    for x in (-2.8, 0.8):
        for y in (-0.45, 0.45):
            legs.box((x - 0.04, y - 0.04, 0), (x + 0.04, y + 0.04, 0.70))
    model(path, materials, [top, legs], [node("ConferenceTable", [0, 1])])


def round_table(path):
    materials = [material("TableTop", (0.36, 0.25, 0.17, 1)), material("TableLeg", (0.2, 0.2, 0.22, 1))]
    top = Mesh(0).cylinder(0.9, 0.68, 0.72)
    foot = Mesh(1).cylinder(0.06, 0.0, 0.68)
    model(path, materials, [top, foot], [node("RoundTable", [0, 1])])


def chair(path):
    materials = [material("Seat", (0.12, 0.12, 0.14, 1)), material("Frame", (0.6, 0.6, 0.62, 1))]
    seat = Mesh(0).box((-0.25, -0.25, 0.42), (0.25, 0.25, 0.5))
    back = Mesh(0).box((-0.3, -0.25, 0.5), (-0.24, 0.25, 1.05))
    post = Mesh(1).cylinder(0.03, 0.05, 0.42)
    base = Mesh(1).box((-0.3, -0.03, 0.0), (0.3, 0.03, 0.05)).box((-0.03, -0.3, 0.0), (0.03, 0.3, 0.05))
    model(path, materials, [seat, back, post, base],
          [node("Chair", [], [node("Seat", [0, 1]), node("Base", [2, 3])])])


def pvr(path, pixels, size):
    """An RGBA8 PVR version 3 file; pixels is a list of rows of (r, g, b, a)."""
    pixel_format = ord("r") | ord("g") << 8 | ord("b") << 16 | ord("a") << 24 | (8 | 8 << 8 | 8 << 16 | 8 << 24) << 32
    header = struct.pack("<IIQIIIIIIIII", 0x03525650, 0, pixel_format, 0, 0, size, size, 1, 1, 1, 1, 0)
    with open(path, "wb") as out:
        out.write(header)
        for row in pixels:
            for p in row:
                out.write(bytes(p))


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else ROOT
    room(os.path.join(out, "models", "room", "room_0_windows.bdae"))
    conference_table(os.path.join(out, "models", "ConferenceTable", "ConferenceTable.bdae"))
    round_table(os.path.join(out, "models", "RoundTable", "RoundTable.bdae"))
    chair(os.path.join(out, "models", "OfficeChair", "OfficeChair.bdae"))
    # The display walls: white with a soft edge.
    n = 32
    square = [[(255, 255, 255, 255 if 2 <= x < n - 2 and 2 <= y < n - 2 else 128) for x in range(n)] for y in range(n)]
    pvr(os.path.join(out, "Textures", "Square.pvr"), square, n)
    pvr(os.path.join(out, "Textures", "RoomScreen.pvr"), [[(0, 0, 0, 255)] * 4] * 4, 4)


if __name__ == "__main__":
    main()
