#!/usr/bin/python3
"""Writes the hand-held devices' models and the watch's digit textures in the
layouts of docs/formats/bdae.md and docs/formats/pvr.md:

  resources/models/Wristwatch/Wristwatch.bdae  body "WatchBody", strap
      "WatchBody2", digits "segDisplay_0" to "segDisplay_3" (one textured
      material each, so that each digit takes its own texture)
  resources/models/FlipMenu/Hand.bdae          nodes "Open" and "Closed"
  resources/models/FlipMenu/Podium.bdae
  resources/models/FlipMenu/Cut.bdae
  resources/models/Microphone/Microphone.bdae  with the node "MicSign"
  resources/models/Tablet/Tablet.bdae          body and the textured "Screen"
  resources/Textures/7_segment_0.pvr ... 7_segment_9.pvr

Run again only to change the models; the files are committed.
"""
import importlib.util
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.join(HERE, "..", "resources")
spec = importlib.util.spec_from_file_location("room", os.path.join(HERE, "make-room-models.py"))
room = importlib.util.module_from_spec(spec)
spec.loader.exec_module(room)
Mesh, node, model, material = room.Mesh, room.node, room.model, room.material

# Segments a..g of a seven-segment digit.
SEGMENTS = {
    0: "abcdef", 1: "bc", 2: "abdeg", 3: "abcdg", 4: "bcfg",
    5: "acdfg", 6: "acdefg", 7: "abc", 8: "abcdefg", 9: "abcdfg",
}
SIZE = 32


def digit_texture(path, digit):
    on = SEGMENTS[digit]
    rects = {  # (x0, y0, x1, y1) with y down
        "a": (8, 3, 24, 6), "b": (23, 5, 26, 16), "c": (23, 16, 26, 27), "d": (8, 26, 24, 29),
        "e": (6, 16, 9, 27), "f": (6, 5, 9, 16), "g": (8, 15, 24, 18),
    }
    rows = []
    for y in range(SIZE):
        row = []
        for x in range(SIZE):
            lit = any(x0 <= x < x1 and y0 <= y < y1 for s, (x0, y0, x1, y1) in rects.items() if s in on)
            row.append((255, 40, 40, 255) if lit else (10, 10, 10, 255))
        rows.append(row)
    room.pvr(path, rows, SIZE)


def wristwatch(path):
    materials = [material("Body", (0.5, 0.5, 0.5, 1))] + [
        material("Digit%d" % i, texture="7_segment_8.png") for i in range(4)]
    meshes = [Mesh(0).box((-0.02, -0.02, 0), (0.02, 0.02, 0.008)),
              Mesh(0).box((-0.012, -0.04, -0.002), (0.012, 0.04, 0.002))]
    for i in range(4):
        x0 = -0.016 + i * 0.008
        meshes.append(Mesh(1 + i).quad((x0, -0.006, 0.0085), (x0 + 0.007, -0.006, 0.0085),
                                       (x0 + 0.007, 0.006, 0.0085), (x0, 0.006, 0.0085), (0, 0, 1)))
    nodes = [node("WatchBody", [0]), node("WatchBody2", [1])]
    nodes += [node("segDisplay_%d" % i, [2 + i]) for i in range(4)]
    model(path, materials, meshes, [node("Wristwatch", children=nodes)])


def simple(path, name, children):
    """One grey material; `children` are (name, box lo, box hi, visible)."""
    meshes, nodes = [], []
    for child, lo, hi, visible in children:
        meshes.append(Mesh(0).box(lo, hi))
        nodes.append(node(child, [len(meshes) - 1], visible=visible))
    model(path, [material("Grey", (0.6, 0.6, 0.6, 1))], meshes, [node(name, children=nodes)])


def tablet(path):
    materials = [material("TabletBody", (0.15, 0.15, 0.15, 1)),
                 material("TabletScreen", texture="Square.png")]
    # Local frame of the grab box: x across (0.46), y thickness (0.03), z depth (0.32).
    body = Mesh(0).box((0, 0, 0), (0.46, 0.03, 0.32))
    screen = Mesh(1).quad((0.0225, 0.0305, 0.01), (0.4375, 0.0305, 0.01), (0.4375, 0.0305, 0.31),
                          (0.0225, 0.0305, 0.31), (0, 1, 0))
    model(path, materials, [body, screen],
          [node("Tablet", children=[node("TabletBody", [0]), node("Screen", [1])])])


def main():
    for digit in range(10):
        digit_texture(os.path.join(ROOT, "Textures", "7_segment_%d.pvr" % digit), digit)
    models = os.path.join(ROOT, "models")
    wristwatch(os.path.join(models, "Wristwatch", "Wristwatch.bdae"))
    simple(os.path.join(models, "FlipMenu", "Hand.bdae"), "Hand",
           [("Open", (-0.02, -0.02, -0.005), (0.02, 0.02, 0.005), True),
            ("Closed", (-0.015, -0.015, -0.015), (0.015, 0.015, 0.015), False)])
    simple(os.path.join(models, "FlipMenu", "Podium.bdae"), "Podium",
           [("Stand", (-0.01, -0.01, -0.025), (0.01, 0.01, 0.015), True),
            ("Top", (-0.02, -0.015, 0.015), (0.02, 0.015, 0.02), True)])
    simple(os.path.join(models, "FlipMenu", "Cut.bdae"), "Cut",
           [("Blade", (-0.025, -0.002, -0.015), (0.025, 0.002, 0.015), True)])
    simple(os.path.join(models, "Microphone", "Microphone.bdae"), "Microphone",
           [("Capsule", (-0.008, -0.008, -0.01), (0.008, 0.008, 0.02), True),
            ("MicSign", (-0.025, -0.002, -0.025), (0.025, 0.002, 0.025), True)])
    tablet(os.path.join(models, "Tablet", "Tablet.bdae"))


if __name__ == "__main__":
    main()
