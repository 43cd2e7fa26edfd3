"""Reads an exported measurement file with Python's own csv and json modules
and prints what a script of a user would see.

  exchange_check.py csv FILE    the header row, then per data row the number
                                of fields and the anchors as "x y z" (%.4f),
                                "|" between anchors
  exchange_check.py json FILE   per measurement its anchor count and length
                                (%.4f), per angle its angle (%.4f)
"""
import csv
import json
import sys


def main(mode, path):
    if mode == "csv":
        with open(path, newline="") as f:
            rows = list(csv.reader(f))
        print(",".join(rows[0]))
        for row in rows[1:]:
            values = [float(v) for v in row if v != ""]
            anchors = ["%.4f %.4f %.4f" % tuple(values[i:i + 3]) for i in range(0, len(values), 3)]
            print(len(row), "|".join(anchors))
    elif mode == "json":
        with open(path) as f:
            doc = json.load(f)
        for m in doc["measurements"] or []:
            print("measurement", len(m["anchors"]), "%.4f" % m["length"])
        for a in doc["angles"] or []:
            print("angle", "%.4f" % a["angle"])
    else:
        raise SystemExit("unknown mode " + mode)


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
