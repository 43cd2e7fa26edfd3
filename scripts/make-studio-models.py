#!/usr/bin/python3
"""Writes the presenter studio's model in the layout of docs/formats/bdae.md
(the scene thumbnail placeholder, defaultProjectThumbnail.pvr, is one of the
menu icons the build draws):

  resources/models/DroneCamera/CameraModel.bdae  the studio camera: node
      "DroneCamera" with "Body" and "Lens"; local x is the camera's side,
      y its up and z the direction it looks in

Run again only to change it; the file is committed.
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


def main():
    camera(os.path.join(ROOT, "models", "DroneCamera", "CameraModel.bdae"))


if __name__ == "__main__":
    main()
