#!/usr/bin/python3
"""Writes the controller button labels' constants and the small icons of the
labels and of the display-mode panel:

  resources/gui/ControllerConstants.xml   texts, colours, anchors, corners and
      icon centres of every controller kind (offsets in metres in the
      controller's own frame: x right, y up, z toward the user)
  resources/Textures/menu_icon.pvr, mic_icon.pvr
  resources/Textures/vr_icon_on.pvr, vr_icon_off.pvr, vr_icon_notselected.pvr
  resources/Textures/blank.pvr            one transparent pixel: the icon of a
      radial-menu button that has none

Run again only to change them; the files are committed.
"""
import importlib.util
import os

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.join(HERE, "..", "resources")
spec = importlib.util.spec_from_file_location("room", os.path.join(HERE, "make-room-models.py"))
room = importlib.util.module_from_spec(spec)
spec.loader.exec_module(room)

SIZE = 32

# Button centres on the controller (metres), shared by the label lines, the
# icons and the two-part label planes.
BUTTONS = {
    "_menu": (0.0, 0.006, 0.021),
    "_grip": (0.018, -0.012, 0.045),
    "_trigger": (0.0, -0.02, -0.01),
    "_dial": (0.0, 0.008, 0.0),
    "_face": (0.008, 0.007, 0.012),
    "_mic": (-0.008, 0.007, 0.012),
}
RADIAL = {
    "_up": (0.0, 0.0, -0.045), "_down": (0.0, 0.0, 0.045), "_left": (-0.045, 0.0, 0.0),
    "_right": (0.045, 0.0, 0.0), "_upLeft": (-0.032, 0.0, -0.032), "_upRight": (0.032, 0.0, -0.032),
    "_downLeft": (-0.032, 0.0, 0.032), "_downRight": (0.032, 0.0, 0.032), "_center": (0.0, 0.012, 0.0),
}

# Single-line texts by tool, button and state; two-part (action, description).
TOOLS = {
    "Pointer": {
        "strings": [("_trigger", "", "Select"), ("_dial", "", "Teleport"), ("_grip", "", "Grab"),
                    ("_menu", "", "Menu"), ("_face", "", "Switch Tool")],
        "newStrings": [("_trigger_str_0", "", "Press", "Select"), ("_trigger_str_1", "", "Hold", "Drag"),
                       ("_dial_str_0", "", "Push", "Teleport"), ("_dial_str_1", "", "Turn", "Rotate"),
                       ("_grip_str_1", "", "Hold", "Grab")],
    },
    "Mask": {
        "strings": [("_trigger", "", "Paint"), ("_trigger", "1", "Erase"), ("_dial", "", "Brush Size"),
                    ("_grip", "", "Grab"), ("_menu", "", "Menu")],
        "newStrings": [("_trigger_str_0", "", "Hold", "Paint"), ("_trigger_str_0", "1", "Hold", "Erase"),
                       ("_trigger_str_1", "", "Press", "Undo"), ("_dial_str_0", "", "Turn", "Brush Size"),
                       ("_dial_str_1", "", "Push", "Mask Menu"), ("_grip_str_1", "", "Hold", "Grab")],
    },
    "Measure": {
        "strings": [("_trigger", "", "Place Point"), ("_dial", "", "Units"), ("_grip", "", "Grab"),
                    ("_menu", "", "Menu")],
        "newStrings": [("_trigger_str_0", "", "Press", "Place Point"),
                       ("_trigger_str_1", "", "Hold", "Move Point"),
                       ("_dial_str_0", "", "Push", "Units"), ("_dial_str_1", "", "Push", "Clear"),
                       ("_grip_str_1", "", "Hold", "Grab")],
    },
}


def vec(v, w=1.0):
    return "%g %g %g %g" % (v[0], v[1], v[2], w)


def label_anchor(button, hand_sign):
    x, y, z = BUTTONS[button]
    # Labels stand out to the outer side of the hand, a little above.
    return (x + hand_sign * 0.035, y + 0.012, z)


def constants():
    out = ['<?xml version="1.0" encoding="utf-8"?>',
           "<!-- Controller button labels: colours, anchors in the controller's frame (metres),",
           "     texts per tool, button and state, and icons. Written by",
           "     scripts/make-label-resources.py. -->",
           "<constants>", "  <colors>",
           '    <vec4 name="font_color" value="255 255 255 255"/>',
           '    <vec4 name="bg_color" value="0.08 0.09 0.11 0.75"/>', "  </colors>", "  <offsets>"]
    # Single-line devices: one shared set for vive, per hand for the others.
    for device, hands in (("vive", [("", 1)]), ("win", [("_r", 1), ("_l", -1)]),
                          ("reverb", [("_r", 1), ("_l", -1)])):
        for hand, sign in hands:
            out.append('    <device name="%s%s">' % (device, hand))
            for button in ("_menu", "_grip", "_trigger", "_dial", "_face"):
                out.append('      <vec4 name="%s_offset" value="%s"/>' % (button, vec(label_anchor(button, sign))))
                out.append('      <vec4 name="%s_ref_offset" value="%s"/>' % (button, vec(BUTTONS[button])))
            out.append('      <vec4 name="_mic_ref_offset" value="%s"/>' % vec(BUTTONS["_mic"]))
            out.append("    </device>")
    # Two-part label planes (Oculus): 400 x 88 pixels at 0.1 mm per pixel,
    # lying on the button surface beside each button.
    w, h = 0.04, 0.0088
    for hand, sign in (("_r", 1), ("_l", -1)):
        out.append('    <device name="oculus%s">' % hand)
        for button in ("_menu", "_grip", "_trigger", "_dial", "_face", "_mic"):
            x, y, z = BUTTONS[button]
            indices = ["_0", "_1"] if button in ("_menu", "_grip", "_trigger", "_dial") else [""]
            for n, index in enumerate(indices):
                left = x + 0.012 if sign > 0 else x - 0.012 - w
                top = z - 0.002 + n * (h + 0.002)
                corners = {"tl": (left, y, top), "br": (left + w, y, top + h), "bl": (left, y, top + h)}
                for corner in ("tl", "br", "bl"):
                    out.append('      <vec4 name="%s_offset_%s%s" value="%s"/>' % (button, corner, index, vec(corners[corner])))
            out.append('      <vec4 name="%s_ref_offset" value="%s"/>' % (button, vec(BUTTONS[button])))
        for icon in ("menu", "mic", "face"):
            out.append('      <vec4 name="_%s_ref_offset" value="%s"/>' % (icon, vec(BUTTONS["_" + icon])))
        out.append("    </device>")
    out.append('    <component name="radialMenu">')
    for direction, v in RADIAL.items():
        out.append('      <vec4 name="%s_offset" value="%s"/>' % (direction, vec(v)))
    out.append("    </component>")
    out += ["  </offsets>", "  <strings>"]
    for tool, entries in TOOLS.items():
        out.append('    <tool name="%s">' % tool)
        for button, state, value in entries["strings"]:
            out.append('      <string name="%s_str" state="%s" value="%s"/>' % (button, state, value))
        out.append("    </tool>")
    out += ["  </strings>", "  <newStrings>"]
    for tool, entries in TOOLS.items():
        # The prefix ends in "_" so that the fixed menu, face, grip and
        # microphone entries meet the labels' keys.
        out.append('    <tool name="%s_">' % tool)
        for name, state, action, description in entries["newStrings"]:
            out.append('      <string name="%s" state="%s" action="%s" description="%s"/>'
                       % (name[1:], state, action, description))
        out.append("    </tool>")
    out += ["  </newStrings>", "  <icons>",
            '    <icon name="menu_icon" value="menu_icon.pvr"/>',
            '    <icon name="mic_icon" value="mic_icon.pvr"/>', "  </icons>", "</constants>", ""]
    return "\n".join(out)


def icon(path, inside, colour):
    rows = []
    for y in range(SIZE):
        rows.append([colour + (255,) if inside(x + 0.5, y + 0.5) else (0, 0, 0, 0) for x in range(SIZE)])
    room.pvr(path, rows, SIZE)


def menu_bars(x, y):
    return 7 <= x < 25 and any(b <= y < b + 3 for b in (9, 15, 21))


def microphone(x, y):
    capsule = 12 <= x < 20 and 5 <= y < 19 and not (y < 8 and (x < 13 or x >= 19))
    stand = (15 <= x < 17 and 21 <= y < 26) or (11 <= x < 21 and 25 <= y < 27)
    cup = 9 <= x < 23 and 14 <= y < 22 and ((x - 16) ** 2 + (y - 14) ** 2) ** 0.5 > 6 and ((x - 16) ** 2 + (y - 14) ** 2) ** 0.5 < 7.5
    return capsule or stand or cup


def headset(filled):
    def inside(x, y):
        body = 4 <= x < 28 and 10 <= y < 23
        lens = any(((x - cx) ** 2 + (y - 16.5) ** 2) ** 0.5 < 4 for cx in (10.5, 21.5))
        nose = 13 <= x < 19 and 19 <= y < 23 and abs(x - 16) < (y - 18)
        if filled:
            return body and not lens and not nose
        return body and not (6 <= x < 26 and 12 <= y < 21)
    return inside


def main():
    with open(os.path.join(ROOT, "gui", "ControllerConstants.xml"), "w") as out:
        out.write(constants())
    textures = os.path.join(ROOT, "Textures")
    icon(os.path.join(textures, "menu_icon.pvr"), menu_bars, (255, 255, 255))
    icon(os.path.join(textures, "mic_icon.pvr"), microphone, (255, 255, 255))
    icon(os.path.join(textures, "vr_icon_on.pvr"), headset(True), (255, 255, 255))
    icon(os.path.join(textures, "vr_icon_off.pvr"), headset(False), (255, 255, 255))
    icon(os.path.join(textures, "vr_icon_notselected.pvr"), headset(False), (150, 150, 150))
    room.pvr(os.path.join(textures, "blank.pvr"), [[(0, 0, 0, 0)]], 1)


if __name__ == "__main__":
    main()
