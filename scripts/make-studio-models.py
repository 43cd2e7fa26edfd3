#!/usr/bin/python3
"""Writes the presenter studio's assets in the layouts of docs/formats/bdae.md
and docs/formats/pvr.md:

  resources/models/DroneCamera/CameraModel.bdae  the studio camera: node
      "DroneCamera" with "Body" and "Lens"; local x is the camera's side,
      y its up and z the direction it looks in
  resources/Textures/defaultProjectThumbnail.pvr  the picture of a scene
      without a thumbnail of its own

Run again only to change them; the files are committed.
"""
import importlib.util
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


def thumbnail(path):
    # A dark card with a lighter frame and a film-strip mark in the middle.
    n = 64
    rows = []
    for y in range(n):
        row = []
        for x in range(n):
            edge = x < 3 or y < 3 or x >= n - 3 or y >= n - 3
            mark = 20 <= x < 44 and 24 <= y < 40
            hole = mark and (y in (26, 27, 36, 37)) and (x % 4 in (1, 2))
            if edge:
                row.append((120, 130, 150, 255))
            elif hole:
                row.append((40, 44, 52, 255))
            elif mark:
                row.append((200, 205, 215, 255))
            else:
                row.append((40, 44, 52, 255))
        rows.append(row)
    room.pvr(path, rows, n)


def main():
    camera(os.path.join(ROOT, "models", "DroneCamera", "CameraModel.bdae"))
    thumbnail(os.path.join(ROOT, "Textures", "defaultProjectThumbnail.pvr"))


if __name__ == "__main__":
    main()
