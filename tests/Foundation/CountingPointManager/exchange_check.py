"""Reads exported counting points with Python's own readers and compares them
with the positions numpy computes.

  exchange_check.py csv FILE EXPECTED    csv module, "#" lines and the
                                         "/###" ... "###" block skipped
  exchange_check.py json FILE EXPECTED   json module after the leading
                                         "/** ... **/" block is stripped
  exchange_check.py vaa3d FILE DIMS      writes a Vaa3D marker list to FILE

EXPECTED is a JSON file {"points": [[x, y, z], ...] in physical units about
the volume centre, "colors": [...names], "voxelSize": [3], "dimensions": [3],
"origin": "center" | "corner", "units": "voxels" | "physical"}. Prints the
number of points and the largest coordinate difference."""
import csv
import io
import json
import sys

import numpy as np


def frame_positions(expected):
    p = np.array(expected["points"], dtype=np.float64).reshape(-1, 3)
    voxel = np.array(expected["voxelSize"], dtype=np.float64)
    dims = np.array(expected["dimensions"], dtype=np.float64)
    if expected["units"] == "voxels":
        p = p / voxel
        if expected["origin"] == "corner":
            p = p + dims / 2
    elif expected["origin"] == "corner":
        p = p + dims * voxel / 2
    return p


def read_csv(text):
    rows = []
    in_block = False
    for line in text.splitlines():
        if line.startswith("/###"):
            in_block = True
            continue
        if in_block:
            in_block = line != "###"
            continue
        if line.startswith("#") or not line:
            continue
        rows.append(line)
    reader = csv.DictReader(io.StringIO("\n".join(rows)))
    colors, points = [], []
    for row in reader:
        colors.append(row["color"])
        points.append([float(row["x"]), float(row["y"]), float(row["z"])])
    return colors, points


def read_json(text):
    if text.startswith("/**"):
        text = text[text.index("**/") + 3:]
    doc = json.loads(text)
    colors = [p["color"] for p in doc["countingPoints"]]
    points = [[p["x"], p["y"], p["z"]] for p in doc["countingPoints"]]
    counts = {entry["color"]: entry["count"] for entry in doc["countingList"]}
    return colors, points, counts


def main(mode, path, other):
    if mode == "vaa3d":
        dims = [float(d) for d in other.split(",")]
        with open(path, "w") as f:
            f.write("##x,y,z,radius,shape,name,comment, color_r,color_g,color_b\n")
            f.write("10.5,20.25,3,0,1,cell a,,255,0,0\n")
            f.write("# a comment line\n")
            f.write("1,2,3\n")  # too short: skipped
            f.write("0,0,0,1,1,,,0,255,0\n")
            f.write("\n\n%g,%g,%g,2,1,edge,,0,0,255\n" % tuple(dims))
        # The positions the store must hold: centred voxels, y flipped.
        for x, y, z in [(10.5, 20.25, 3), (0, 0, 0), tuple(dims)]:
            print("%.6g %.6g %.6g" % (x - dims[0] / 2, dims[1] / 2 - y, z - dims[2] / 2))
        return
    with open(path) as f:
        text = f.read()
    with open(other) as f:
        expected = json.load(f)
    if mode == "csv":
        colors, points = read_csv(text)
        counts = None
    else:
        colors, points, counts = read_json(text)
    want = frame_positions(expected)
    got = np.array(points, dtype=np.float64).reshape(-1, 3)
    assert colors == expected["colors"], (colors, expected["colors"])
    if counts is not None:
        for name in set(colors):
            assert counts[name] == colors.count(name), (name, counts)
    diff = np.abs(got - want).max() if len(want) else 0.0
    print(len(points), "%.3g" % diff)


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2], sys.argv[3])
