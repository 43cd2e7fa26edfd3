"""Checks a key-frame playback in which the project turns about its centre.

keyframe_turn_check.py FILE

FILE (text). First line: the project's starting matrix M0 (16 numbers, row
by row), the project's centre c in world space (3), the key frames' camera
(16). Then one line per frame: kind (0: a key frame reached by a jump, 1: a
playback frame), time in ms, the project matrix (16), the shared camera
(16).

The key frames, 1 s apart, turn the project by 0, 45 and 90 degrees about
the vertical through c. Checked:
- a jump to key frame k puts the project at Rz(45 k) about c (1e-4);
- in every frame the project keeps its scale, its rotation is M0's turned
  about z only, by an angle in [0, 90] degrees that does not fall while the
  time rises and agrees with the frame's time within the key frames' span;
  a point half a metre beside the centre stays on its arc about the centre
  (the path between key frames is a curve through the turned positions, so
  within 2 % of the radius);
- the camera never moves.
Prints the frames checked and the largest deviations.
"""
import sys

import numpy as np


def turn(degrees, centre):
    a = np.radians(degrees)
    r = np.eye(4)
    r[:2, :2] = [[np.cos(a), -np.sin(a)], [np.sin(a), np.cos(a)]]
    t, back = np.eye(4), np.eye(4)
    t[:3, 3] = centre
    back[:3, 3] = -centre
    return t @ r @ back


def main():
    with open(sys.argv[1]) as f:
        lines = [line.split() for line in f if line.strip()]
    head = np.array(lines[0], dtype=float)
    m0 = head[:16].reshape(4, 4)
    centre = head[16:19]
    camera = head[19:35].reshape(4, 4)
    rows = [np.array(line, dtype=float) for line in lines[1:]]
    failures = []
    scale0 = np.linalg.norm(m0[:3, 0])
    r0 = m0[:3, :3] / scale0
    radius = 0.5
    beside = centre + np.array([radius, 0.0, 0.0])
    worst_key = worst_rotation = worst_path = 0.0
    keys = 0
    angles = []
    for row in rows:
        kind, time = int(row[0]), row[1]
        m = row[2:18].reshape(4, 4)
        cam = row[18:34].reshape(4, 4)
        if np.abs(cam - camera).max() > 1e-5:
            failures.append(f"t={time:g}: the camera moved")
        if kind == 0:
            want = turn(45.0 * time / 1000.0, centre) @ m0
            worst_key = max(worst_key, np.abs(m - want).max())
            if np.abs(m - want).max() > 1e-4:
                failures.append(f"key frame at {time:g}: the project is not turned by "
                                f"{45.0 * time / 1000.0:g} degrees")
            keys += 1
            continue
        scale = np.linalg.norm(m[:3, 0])
        if abs(scale - scale0) > 1e-4 * scale0:
            failures.append(f"t={time:g}: scale {scale:g}, not {scale0:g}")
        d = (m[:3, :3] / scale) @ r0.T
        angle = np.degrees(np.arctan2(d[1, 0], d[0, 0]))
        z_only = np.eye(3)
        z_only[:2, :2] = d[:2, :2]
        worst_rotation = max(worst_rotation, np.abs(d - z_only).max(),
                             abs(np.linalg.det(d) - 1.0))
        if np.abs(d - z_only).max() > 1e-4 or abs(np.linalg.det(d) - 1.0) > 1e-4:
            failures.append(f"t={time:g}: the rotation is not about the vertical")
        # A point half a metre beside the centre goes round it: where the
        # turn by the frame's angle about the centre puts it.
        moved = m @ np.linalg.inv(m0)
        seen = (moved @ np.append(beside, 1.0))[:3]
        want = (turn(angle, centre) @ np.append(beside, 1.0))[:3]
        off = np.linalg.norm(seen - want)
        worst_path = max(worst_path, off)
        if off > 0.02 * radius:
            failures.append(f"t={time:g}: the point beside the centre is {off:g} off its arc")
        if not (-1e-3 <= angle <= 90.0 + 1e-3):
            failures.append(f"t={time:g}: angle {angle:g} outside [0, 90]")
        angles.append((time, angle))
    angles.sort()
    for (t1, a1), (t2, a2) in zip(angles, angles[1:]):
        if t2 > t1 and a2 < a1 - 1e-3:
            failures.append(f"the turn goes back between {t1:g} and {t2:g} ({a1:g} > {a2:g})")
    # The turn spans the whole animation: small near the start, most of it
    # near the end, about half in the middle.
    by_time = dict(angles)
    near = lambda t: by_time[min(by_time, key=lambda s: abs(s - t))]
    if angles:
        if near(0) > 5.0:
            failures.append(f"the turn starts at {near(0):g} degrees")
        if near(2000) < 80.0:
            failures.append(f"the turn ends at {near(2000):g} degrees")
        if not 35.0 <= near(1000) <= 55.0:
            failures.append(f"half way the turn is {near(1000):g} degrees")
    if keys != 3:
        failures.append(f"{keys} key frames reached, not 3")
    print(f"{len(angles)} frames, {keys} key frames; key {worst_key:.2e}, "
          f"rotation {worst_rotation:.2e}, centre {worst_path:.2e} of radius {radius:.3f}")
    for failure in failures[:20]:
        print(failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
