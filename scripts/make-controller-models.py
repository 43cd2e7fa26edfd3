#!/usr/bin/python3
"""Writes the hand controller models the tool scenes load, in the layout of
docs/formats/bdae.md, one per controller kind and hand:

  resources/models/Controllers/vive.bdae (both hands)
  resources/models/Controllers/<kind>_<hand>.bdae (oculus, windows, reverb)

Each holds the nodes the tool scene looks for: the body, the highlight shell
"body_highlight" (hidden, drawn by the highlight pass), the pointer
"indicator", the touchpad's touch marker "track_pip_group1", the two cut
plane markers "Plane001" and "cutplane_group1", the moving parts
"trigger", "grip", "menu_button" and "thumbstick", the tool screen
"display" and the touchpad dial's "trackpad" and "arrow".

The "display" is a flat 2:1 quad on the top face behind the thumbstick,
read from behind the controller: its texture's first row (where the text
engine starts a screen image) lies at the far edge, its first column on
the left. Tools draw it with their screen image in a pass of their own;
drawn with the model it is the screen's dark glass.

"trackpad" (a disc with a notch) and "arrow" (a pointer over the disc)
hang from "trackpad_mount", which sits on the thumbstick with its z axis
along the controller's up axis and its y axis forward. Their own
transforms are the identity, so a tool's dial that sets them outright
turns the disc about its centre and tilts both about its x axis. The kinds differ in their
body, and each file's top node is named after the file (without ".bdae"),
so that a picture and a test tell which file was loaded.

Run again only to change the models; the files are committed.
"""
import importlib.util
import os

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.join(HERE, "..", "resources", "models", "Controllers")
spec = importlib.util.spec_from_file_location("room", os.path.join(HERE, "make-room-models.py"))
room = importlib.util.module_from_spec(spec)
spec.loader.exec_module(room)
Mesh, node, model, material, translation = (room.Mesh, room.node, room.model, room.material,
                                            room.translation)

# Body length along -z (the pointing direction) and half width per kind.
KINDS = {
    "vive": (0.16, 0.022, (0.25, 0.25, 0.28, 1)),
    "oculus": (0.10, 0.028, (0.12, 0.12, 0.12, 1)),
    "windows": (0.13, 0.025, (0.30, 0.30, 0.32, 1)),
    "reverb": (0.12, 0.026, (0.18, 0.18, 0.20, 1)),
}


def triangle(mesh, a, b, c, normal):
    base = len(mesh.vertices)
    for p, t in zip((a, b, c), ((0, 0), (1, 0), (0.5, 1))):
        mesh.vertices.append(tuple(p) + tuple(normal) + tuple(t))
    mesh.indices += [base, base + 1, base + 2]
    return mesh


# Node transform turning the mount's z axis to the controller's up (+y) and
# its y axis to the pointing direction (-z), at (x, y, z).
def upright(x, y, z):
    return [1, 0, 0, 0, 0, 0, -1, 0, 0, 1, 0, 0, x, y, z, 1]


def controller(path, length, half, colour, right):
    top = os.path.splitext(os.path.basename(path))[0]
    materials = [material("Body", colour), material("Accent", (0.9, 0.9, 0.9, 1)),
                 material("Marker", (0.2, 0.6, 1.0, 1)), material("Screen", (0.02, 0.02, 0.03, 1)),
                 material("Trackpad", (0.08, 0.08, 0.09, 1))]
    side = 1 if right else -1
    meshes = [
        Mesh(0).box((-half, -half, -length), (half, half, 0.0)),                  # body
        # The shell encloses every part with a few millimetres to spare.
        Mesh(0).box((-half - 0.01, -half - 0.016, -length - 0.016), (half + 0.01, half + 0.014, 0.006)),
        Mesh(2).box((-0.004, -0.004, -length - 0.012), (0.004, 0.004, -length)),  # indicator
        Mesh(2).box((-0.004, half, -0.03), (0.004, half + 0.002, -0.022)),        # touch marker
        Mesh(1).quad((-0.03, 0, -0.02), (0.03, 0, -0.02), (0.03, 0, 0.02), (-0.03, 0, 0.02),
                     (0, 1, 0)),                                                  # Plane001
        Mesh(1).quad((-0.03, 0, -0.02), (0.03, 0, -0.02), (0.03, 0, 0.02), (-0.03, 0, 0.02),
                     (0, 1, 0)),                                                  # cutplane_group1
        Mesh(1).box((-0.008, -half - 0.012, -0.03), (0.008, -half, -0.015)),      # trigger
        Mesh(1).box((side * half, -0.008, -0.06), (side * (half + 0.006), 0.008, -0.02)),
        Mesh(1).box((-0.004, half, -0.05), (0.004, half + 0.003, -0.045)),        # menu button
        Mesh(1).box((-0.006, half, -0.04), (0.006, half + 0.01, -0.028)),         # thumbstick
        # The screen, just above the top face so that it never fights the
        # body for depth: u across from the left, v from the far edge.
        Mesh(3).quad((0.02, half + 0.0006, -0.021), (-0.02, half + 0.0006, -0.021),
                     (-0.02, half + 0.0006, -0.001), (0.02, half + 0.0006, -0.001), (0, 1, 0),
                     uv=((1, 0), (0, 0), (0, 1), (1, 1))),                       # display
        Mesh(4).cylinder(0.009, 0.0, 0.001, segments=16),                         # trackpad
        Mesh(2).box((-0.001, 0.006, 0.001), (0.001, 0.0085, 0.0013)),             # its notch
        triangle(Mesh(1), (-0.003, 0.0, 0.0016), (0.003, 0.0, 0.0016), (0.0, 0.006, 0.0016),
                 (0, 0, 1)),                                                      # arrow
    ]
    nodes = [
        node("body", [0]),
        node("body_highlight", [1]),
        node("indicator", [2]),
        node("track_pip_group1", [3]),
        node("Plane001", [4], transform=translation(0, half + 0.02, -0.05)),
        node("cutplane_group1", [5], transform=translation(0, half + 0.03, -0.05)),
        node("trigger", [6]),
        node("grip", [7]),
        node("menu_button", [8]),
        node("thumbstick", [9]),
        node("display", [10]),
        node("trackpad_mount", children=[node("trackpad", [11, 12]), node("arrow", [13])],
             transform=upright(0, half + 0.0105, -0.034)),
    ]
    model(path, materials, meshes, [node(top, children=nodes)])


def main():
    os.makedirs(ROOT, exist_ok=True)
    for kind, (length, half, colour) in KINDS.items():
        if kind == "vive":
            controller(os.path.join(ROOT, "vive.bdae"), length, half, colour, True)
            continue
        for hand in ("left", "right"):
            controller(os.path.join(ROOT, "%s_%s.bdae" % (kind, hand)), length, half, colour,
                       hand == "right")


if __name__ == "__main__":
    main()
