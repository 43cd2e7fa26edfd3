"""Compares the HUD's render target with the reviewed reference picture.

usage: check_hud.py raw width height reference.png [--write out.png]

raw is the target read back with glReadPixels (RGBA, rows from the bottom).
Passes when the mean absolute difference over all four channels is at most
1.0 and at most 0.2 % of the pixels are off by more than 16 in a channel
(glyph edges may differ by a level between Mesa builds). The layout is
checked apart, so a shifted panel fails even when few pixels differ:
  - the progress bar's row band holds the filled part (light blue) over
    the first 40 % of the bar and the dark track after it;
  - the message panel is centred horizontally.
With --write the picture is stored as out.png instead of the comparison.
"""
import sys

import numpy as np
from PIL import Image


def main():
    raw, width, height, reference = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
    picture = np.fromfile(raw, dtype=np.uint8).reshape(height, width, 4)[::-1]
    if len(sys.argv) > 6 and sys.argv[5] == "--write":
        Image.fromarray(picture, "RGBA").save(sys.argv[6])
        return 0
    failures = []
    # The bar: 25 % .. 75 % of the width, its top at 50 % of the height.
    row = picture[int(height * 0.51)]
    filled = row[int(width * 0.26):int(width * 0.44)]
    track = row[int(width * 0.46):int(width * 0.74)]
    if not (filled[:, 2].mean() > 150 and filled[:, 1].mean() > filled[:, 0].mean() + 40):
        failures.append(f"progress fill not light blue: mean {filled.mean(axis=0)}")
    if not (track[:, :3].mean() < 80 and track[:, 3].mean() > 100):
        failures.append(f"progress track not dark: mean {track.mean(axis=0)}")
    covered = np.nonzero(picture[: int(height * 0.48), :, 3].max(axis=0) > 0)[0]
    if covered.size == 0:
        failures.append("no message panel above the bar")
    else:
        centre = (covered[0] + covered[-1]) / 2
        if abs(centre - width / 2) > width * 0.01:
            failures.append(f"message panel centred at {centre}, not {width / 2}")
    try:
        expected = np.asarray(Image.open(reference).convert("RGBA"))
    except OSError as error:
        failures.append(f"cannot read the reference: {error}")
        expected = None
    if expected is not None:
        if expected.shape != picture.shape:
            failures.append(f"size {picture.shape} differs from the reference's {expected.shape}")
        else:
            delta = np.abs(picture.astype(np.int16) - expected.astype(np.int16))
            mean = float(delta.mean())
            off = float((delta.max(axis=2) > 16).mean())
            if mean > 1.0 or off > 0.002:
                failures.append(f"reference: mean difference {mean:.3f}, {off * 100:.3f} % off by more than 16")
    for failure in failures:
        print(failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
