#!/usr/bin/python3
"""Reads one multivariate table record straight from a LevelDB folder with
plyvel and decodes it with struct alone, independently of the engine, and
prints it as JSON: {"name", "columns": [{"name", "type", "values", "max",
"min", "categories"}], "count"} ("count" is the raw "mvdCount" or null).

Usage: decode_mvd_record.py DB_FOLDER EXPERIMENT TABLE_NAME
"""
import json
import struct
import sys

import plyvel


class Reader:
    def __init__(self, data):
        self.data = data
        self.at = 0

    def take(self, fmt):
        size = struct.calcsize(fmt)
        if self.at + size > len(self.data):
            raise ValueError("record ends early at byte %d" % self.at)
        value = struct.unpack_from(fmt, self.data, self.at)
        self.at += size
        return value[0]

    def text(self):
        size = self.take("<i")
        if size < 0 or self.at + size > len(self.data):
            raise ValueError("bad string length %d" % size)
        value = self.data[self.at:self.at + size].decode("utf-8", "surrogateescape")
        self.at += size
        return value


def main():
    folder, experiment, table = sys.argv[1:4]
    db = plyvel.DB(folder, create_if_missing=False)
    raw = db.get(("%s::multivariateData::%s" % (experiment, table)).encode())
    count = db.get(("%s::mvdCount" % experiment).encode())
    db.close()
    r = Reader(raw)
    columns_count = r.take("<i")
    name = r.text()
    types = [r.take("<i") for _ in range(r.take("<i"))]
    assert len(types) == columns_count
    columns = []
    for t in types:
        column = {"name": r.text(), "type": t}
        n = r.take("<i")
        if t == 0:
            column["values"] = [r.take("<f") for _ in range(n)]
        elif t == 1:
            column["values"] = [r.take("<i") for _ in range(n)]
        else:
            column["values"] = [r.text() for _ in range(n)]
        column["max"] = r.take("<f")
        column["min"] = r.take("<f")
        column["categories"] = [[r.text(), r.take("<i")] for _ in range(r.take("<i"))]
        columns.append(column)
    assert r.at == len(raw), "bytes left after the record"
    out = {"name": name, "columns": columns,
           "count": None if count is None else struct.unpack("<i", count)[0]}
    print(json.dumps(out))


if __name__ == "__main__":
    main()
