"""Lineage tracking CSV files through Python's csv module and networkx.

  lineage_csv.py write OUT ROWS.json [LINETERMINATOR]
      writes the header and the rows (lists of fields) with csv.writer
  lineage_csv.py tracks IN
      reads an exported file with csv.DictReader, rebuilds the tracks with
      networkx as the maximal chains (a point continues its parent's chain
      when the parent has one child and the point one parent) and prints
      "ok N" when every chain holds exactly the rows of one TRACK value, or
      the first difference
  lineage_csv.py rows IN
      prints every row as the csv module reads it, fields joined by "|"
  lineage_csv.py bench OUT N
      writes N rows like an export with csv.writer and prints the seconds
"""
import csv
import json
import sys
import time

HEADER = ["TRACK", "ID", "COLOR", "FRAME", "X", "Y", "Z", "PARENT_IDS"]


def write(out, rows, terminator):
    with open(out, "w", newline="") as f:
        w = csv.writer(f, lineterminator=terminator)
        w.writerow(HEADER)
        for row in rows:
            w.writerow(row)


def tracks(path):
    import networkx as nx

    with open(path, newline="") as f:
        rows = list(csv.DictReader(f))
    g = nx.DiGraph()
    track_of = {}
    for row in rows:
        pid = int(row["ID"])
        g.add_node(pid)
        track_of[pid] = int(row["TRACK"])
        for parent in row["PARENT_IDS"].split(";"):
            if int(parent) >= 0:
                g.add_edge(int(parent), pid)
    # Edges that continue a chain.
    chain = nx.DiGraph()
    chain.add_nodes_from(g.nodes)
    for p, c in g.edges:
        if g.out_degree(p) == 1 and g.in_degree(c) == 1:
            chain.add_edge(p, c)
    groups = [sorted(c) for c in nx.weakly_connected_components(chain)]
    for group in groups:
        values = {track_of.get(p) for p in group}
        if len(values) != 1:
            print("chain", group, "has tracks", sorted(values))
            return 1
    per_track = {}
    for group in groups:
        per_track.setdefault(track_of[group[0]], []).append(group)
    for track, chains in per_track.items():
        if len(chains) != 1:
            print("track", track, "has chains", chains)
            return 1
    print("ok", len(groups))
    return 0


def main():
    mode = sys.argv[1]
    if mode == "write":
        terminator = sys.argv[4].encode().decode("unicode_escape") if len(sys.argv) > 4 else "\r\n"
        with open(sys.argv[3]) as f:
            write(sys.argv[2], json.load(f), terminator)
        return 0
    if mode == "tracks":
        return tracks(sys.argv[2])
    if mode == "rows":
        with open(sys.argv[2], newline="") as f:
            for row in csv.reader(f):
                print("|".join(row))
        return 0
    if mode == "bench":
        n = int(sys.argv[3])
        rows = [[1 + i // 100, i, "Red", i % 100, "%f" % (i * 0.25), "%f" % (i * 0.5),
                 "%f" % (i * 0.125), str(i - 1) if i % 100 else "-1"] for i in range(n)]
        start = time.perf_counter()
        write(sys.argv[2], rows, "\n")
        print("%.6f" % (time.perf_counter() - start))
        return 0
    raise SystemExit("unknown mode " + mode)


if __name__ == "__main__":
    sys.exit(main())
