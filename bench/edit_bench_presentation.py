"""Writes the editing benchmark's presentation: two narrations of 30 s
whose narrator turns his head slowly, one head pose per frame at 30 frames
a second, so that every frame of the video differs from the one before."""
import math
import os
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "Presentations"))
import write_presentation_fixtures as w  # noqa: E402


def head_packet(t):
    a = 0.6 * math.sin(t * 0.4)
    c, s = math.cos(a), math.sin(a)
    m = [c, s, 0.0, 0.0, -s, c, 0.0, 0.0, 0.0, 0.0, 1.0, 0.0,
         0.5 + 0.2 * math.sin(t * 0.25), 0.1 * t, 1.6, 1.0]
    body = w.u32(204) + w.i32(0) + b"".join(struct.pack("<f", v) for v in m)
    return w.f64(t) + w.i32(len(body)) + body


def item(name, seconds):
    recording = b"".join(head_packet(i / 30.0) for i in range(seconds * 30 + 1))
    return w.narration(5, name, seconds, recording)


def main(path):
    data = w.presentation(5, [item("Welcome", 30), item("Tour", 30)], [], [0, 0])
    with open(path, "wb") as f:
        f.write(data)


if __name__ == "__main__":
    main(sys.argv[1])
