#!/usr/bin/python3
"""Writes the presenter studio's model in the layout of docs/formats/bdae.md
(the scene thumbnail placeholder, defaultProjectThumbnail.pvr, is one of the
menu icons the build draws):

  resources/models/DroneCamera/CameraModel.bdae  the studio camera: node
      "DroneCamera" with "Body" and "Lens"; local x is the camera's side,
      y its up and z the direction it looks in
  resources/models/Podium/HalfSquareTorus.bdae   the podium's half ring of
      square section, in the podium's frame (x right, y forward, z up): the
      buttons' arc around (0, -0.6, 0), radii 0.45 to 0.75, angles 30 to 150
  resources/models/Podium/Button.bdae            a push button, 0.04 across:
      the coloured cap "Sphere" on the collar "Cylinder" and the foot
      "Cylinder.001" (each with its own material, drawn instanced)

Run again only to change it; the file is committed.
"""
import importlib.util
import math
import os

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.join(HERE, "..", "resources")
spec = importlib.util.spec_from_file_location("room", os.path.join(HERE, "make-room-models.py"))
room = importlib.util.module_from_spec(spec)
spec.loader.exec_module(room)
Mesh, node, model, material = room.Mesh, room.node, room.model, room.material


def camera(path):
    materials = [material("CameraBody", (0.12, 0.12, 0.14, 1)),
                 material("CameraLens", (0.35, 0.55, 0.85, 1))]
    body = Mesh(0).box((-0.06, -0.04, -0.05), (0.06, 0.04, 0.05))
    lens = Mesh(1).cylinder(0.025, 0.05, 0.09)
    model(path, materials, [body, lens],
          [node("DroneCamera", children=[node("Body", [0]), node("Lens", [1])])])


def half_square_torus(path, centre=(0.0, -0.6, 0.0), inner=0.45, outer=0.75, depth=0.03,
                      first=30.0, last=150.0, segments=48):
    cx, cy, cz = centre
    z0, z1 = cz - depth, cz
    ring = Mesh(0)

    def point(radius, angle, z):
        a = math.radians(angle)
        return (cx + radius * math.cos(a), cy + radius * math.sin(a), z)

    for i in range(segments):
        a0 = first + (last - first) * i / segments
        a1 = first + (last - first) * (i + 1) / segments
        am = math.radians((a0 + a1) / 2)
        ring.quad(point(inner, a0, z1), point(outer, a0, z1), point(outer, a1, z1), point(inner, a1, z1),
                  (0, 0, 1))
        ring.quad(point(inner, a1, z0), point(outer, a1, z0), point(outer, a0, z0), point(inner, a0, z0),
                  (0, 0, -1))
        ring.quad(point(outer, a0, z0), point(outer, a1, z0), point(outer, a1, z1), point(outer, a0, z1),
                  (math.cos(am), math.sin(am), 0))
        ring.quad(point(inner, a1, z0), point(inner, a0, z0), point(inner, a0, z1), point(inner, a1, z1),
                  (-math.cos(am), -math.sin(am), 0))
    for angle, normal_sign in ((first, -1), (last, 1)):
        a = math.radians(angle)
        n = (-math.sin(a) * normal_sign, math.cos(a) * normal_sign, 0)
        ring.quad(point(inner, angle, z0), point(outer, angle, z0), point(outer, angle, z1),
                  point(inner, angle, z1), n)
    model(path, [material("PodiumRing", (0.16, 0.18, 0.22, 1))], [ring],
          [node("HalfSquareTorus", [0])])


def sphere(mesh, radius, z, rings=10, segments=20):
    for r in range(rings):
        t0, t1 = math.pi * r / rings, math.pi * (r + 1) / rings
        for s in range(segments):
            p0, p1 = 2 * math.pi * s / segments, 2 * math.pi * (s + 1) / segments

            def at(t, p):
                n = (math.sin(t) * math.cos(p), math.sin(t) * math.sin(p), math.cos(t))
                return (radius * n[0], radius * n[1], z + radius * n[2]), n

            corners = [at(t0, p0), at(t1, p0), at(t1, p1), at(t0, p1)]
            base = len(mesh.vertices)
            for position, normal in corners:
                mesh.vertices.append(position + normal + (0, 0))
            mesh.indices += [base, base + 1, base + 2, base, base + 2, base + 3]
    return mesh


def button(path):
    materials = [material("ButtonCap", (1, 1, 1, 1)), material("ButtonCollar", (0.8, 0.8, 0.8, 1)),
                 material("ButtonFoot", (0.5, 0.5, 0.55, 1))]
    cap = sphere(Mesh(0), 0.014, 0.012)
    collar = Mesh(1).cylinder(0.017, 0.0, 0.01)
    foot = Mesh(2).cylinder(0.02, -0.006, 0.0)
    model(path, materials, [cap, collar, foot],
          [node("Button", children=[node("Sphere", [0]), node("Cylinder", [1]),
                                    node("Cylinder.001", [2])])])


def main():
    camera(os.path.join(ROOT, "models", "DroneCamera", "CameraModel.bdae"))
    half_square_torus(os.path.join(ROOT, "models", "Podium", "HalfSquareTorus.bdae"))
    button(os.path.join(ROOT, "models", "Podium", "Button.bdae"))


if __name__ == "__main__":
    main()
