#!/usr/bin/python3
"""Writes learning-module (.vla) and presentation (.vlp) files byte by byte
with struct, independently of the engine's writers, into the folder given.

Files:
  modules.vla      one module of every exercise kind, in older and current
                   record versions (see MODULE below)
  short.vla        12 bytes: an empty name and no exercises
  invalid.vla      a module whose second entry has an unknown type
  v1.vlp           version 1, two narrations
  v3.vlp           version 3, two narrations and one module, order [0, 1, 0]
  v4.vlp           version 4, one narration with an audio track and two seek
                   thumbnails (no index entries)
  lesson.vlp       version 5, two narrations of 1 s and 2 s whose streams hold
                   packets without records, order [0, 0]
  quiz.vla         a module "Quiz" of one multiple-choice question
"""
import os
import struct
import sys


def i32(v):
    return struct.pack("<i", v)


def u16(v):
    return struct.pack("<H", v)


def u32(v):
    return struct.pack("<I", v)


def u64(v):
    return struct.pack("<Q", v)


def f32(v):
    return struct.pack("<f", v)


def f64(v):
    return struct.pack("<d", v)


def string(s):
    b = s.encode("utf-8")
    return i32(len(b)) + b


def strings(items):
    return i32(len(items)) + b"".join(string(s) for s in items)


def blob(b):
    return u64(len(b)) + b


def vec3s(items):
    return i32(len(items)) + b"".join(f32(x) + f32(y) + f32(z) for x, y, z in items)


def floats(items):
    return i32(len(items)) + b"".join(f32(v) for v in items)


def entry(kind, body):
    return i32(1) + i32(kind) + body


def module(name, entries):
    return i32(1) + string(name) + i32(len(entries)) + b"".join(entries)


MODULE_ENTRIES = [
    # menu, v1: two events
    entry(0, i32(1) + string("Open the menu") + string("menu help") + i32(3) + i32(2)
          + string("open") + string("") + string("") + string("true") + string("Press menu")
          + string("close") + string("x") + string("false") + string("") + string("Close it")),
    # multiple choice, v1: no points field
    entry(1, i32(1) + string("Which organelle?") + string("") + strings(["Nucleus", "Golgi"])
          + string("Golgi")),
    # multiple choice, v2: with points
    entry(1, i32(2) + string("Cell count?") + string("Count them") + strings(["1", "2", "3"])
          + i32(4) + string("3")),
    # controller, v1: trigger untouched, grip touched
    entry(2, i32(1) + string("Press") + i32(100) + string("Controller Exercise") + i32(2)
          + i32(1) + i32(33) + b"\x00" + i32(1) + i32(2) + b"\x01"),
    # prompt, v1
    entry(3, i32(1) + string("Look around") + string("") + i32(0)),
    # mesh selection, v1: no project name, no world state
    entry(4, i32(1) + string("Select surface Soma") + string("Surface Selection Exercise")
          + i32(1) + string("Soma")),
    # tool selection
    entry(5, i32(1) + string("Pick the counting tool") + string("CountingTool") + string("")),
    # label dragging, v2: project name, no world state, no second positions
    entry(6, i32(2) + string("Place the labels") + string("Label Dragging Exercise") + i32(2)
          + strings(["Axon", "Dendrite", "Decoy"])
          + vec3s([(0.1, 0.2, 0.3), (0.4, 0.5, 0.6)]) + floats([1.0, 0.5]) + string("Neuron")),
    # voice, v1
    entry(7, i32(1) + string("Describe the cell") + string("") + i32(1)),
    # survey
    entry(8, i32(1) + string("How was it?") + string("") + strings(["Good", "Bad"]) + i32(0)),
]


def raster(x, y, rows):
    """An 8-bit raster, rows bottom first, each padded to 4 bytes."""
    stride = (x + 3) // 4 * 4
    return i32(0) + i32(x) + i32(y) + i32(1) + b"".join(
        bytes(r) + bytes(stride - len(r)) for r in rows)


def narration(version, name, seconds, recording, thumbnail=b"", audio=b"", thumbs=()):
    out = string(name) + i32(seconds) + blob(recording)
    if version >= 2:
        out += blob(thumbnail)
    if version >= 4:
        out += blob(audio)
        out += i32(0)  # no seek-index entries
        out += u16(5)  # format version of the embedded narration
        out += i32(len(thumbs))
        for t, r in thumbs:
            out += f64(t) + r
    return out


def presentation(version, narrations, modules=(), order=(), tags=("lesson",)):
    out = u16(version) + u32(7) + string("Title") + string("Author")
    out += string("2026-01-02T03:04:05Z") + string("About cells")
    out += strings(list(tags)) + blob(b"\x89PNG-preview")
    out += i32(1) + string("Neuron") + string("abc123") + string("https://example.org/neuron")
    out += i32(1) + string("slide.png") + i32(0) + blob(b"slide-bytes")
    out += i32(len(narrations)) + b"".join(narrations)
    if version >= 3:
        out += i32(len(modules)) + b"".join(modules)
        out += i32(len(order)) + b"".join(i32(k) for k in order)
    return out


def main(folder):
    os.makedirs(folder, exist_ok=True)

    def write(name, data):
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)

    write("modules.vla", module("Cells", MODULE_ENTRIES))
    write("short.vla", module("", []))
    write("invalid.vla", module("Broken", [MODULE_ENTRIES[4], i32(1) + i32(9) + i32(1),
                                           MODULE_ENTRIES[4]]))
    rec = b"recording-bytes"
    write("v1.vlp", presentation(1, [narration(1, "Intro", 10, rec),
                                     narration(1, "Tour", 20, rec + b"2")]))
    quiz = module("Quiz", [MODULE_ENTRIES[2]])
    write("v3.vlp", presentation(3, [narration(3, "Intro", 10, rec, b"thumb"),
                                     narration(3, "Tour", 20, rec, b"thumb2")],
                                 [quiz], [0, 1, 0]))
    write("v4.vlp", presentation(4, [narration(4, "Intro", 10, rec, b"thumb", b"RIFF-audio",
                                               [(0.0, raster(3, 2, [[0, 1, 2], [3, 4, 5]])),
                                                (1.5, raster(3, 2, [[5, 4, 3], [2, 1, 0]]))])],
                                 [], [0]))
    def packet(t):
        return f64(t) + i32(0)

    write("lesson.vlp", presentation(5, [narration(5, "Welcome", 1, packet(0.0) + packet(1.0)),
                                         narration(5, "Tour", 2, packet(0.0) + packet(2.0))],
                                     [], [0, 0]))
    write("quiz.vla", module("Quiz", [MODULE_ENTRIES[2]]))

    # The same two items with the narrator's head placed at the start of
    # each (a video begins with the narrator's view).
    def head_packet(t):
        m = [1.0, 0.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.5, 0.0, 1.6, 1.0]
        body = u32(204) + i32(0) + b"".join(f32(v) for v in m)
        return f64(t) + i32(len(body)) + body

    write("talk.vlp", presentation(5, [narration(5, "Welcome", 1, head_packet(0.0) + packet(1.0)),
                                       narration(5, "Tour", 2, head_packet(0.0) + packet(2.0))],
                                   [], [0, 0]))


if __name__ == "__main__":
    main(sys.argv[1])
