#!/usr/bin/python3
"""Writes the seeds of the Zarr fuzz targets from the test fixtures.

usage: zarr_seeds.py   (writes fuzz/seeds/zarr-meta and fuzz/seeds/zarr-chunk)

The stores come from tests/Foundation/Voxels/ZarrHelpers/zarr_fixtures.py:
metadata seeds are a format byte, a group document with one dataset, a zero
byte and that dataset's array document; chunk seeds are the description byte
of fuzz/ZarrFuzzBody.cpp followed by one chunk of a store of that kind.
"""
import json
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
FIXTURES = os.path.join(HERE, "..", "tests", "Foundation", "Voxels", "ZarrHelpers", "zarr_fixtures.py")

CHUNKS = [
    ("v3_shard_end", "0/c/0/0/0"), ("v3_shard_start", "0/c/0/0/0"), ("v3_blosc", "0/c/0/0/0/0"),
    ("v3_zstd_crc", "0/c/0/0/0"), ("v3_gzip", "0/c/0/0/0"), ("v3_transpose_120", "0/c/0/0/0"),
    ("v2_zlib", "0/0.0.0.0"), ("v2_gzip", "0/0.0.0.0"), ("v2_zstd", "0/0.0.0.0"),
    ("v2_blosc_lz4_1", "0/0.0.0.0"),
]
META = ["v2_none", "v2_tczyx", "v2_u2be_F_slash", "v2_fill_f4", "v3_shard_end", "v3_blosc",
        "v3_transpose_120", "v3_crc32c"]


def main():
    with tempfile.TemporaryDirectory() as folder:
        subprocess.run(["/usr/bin/python3", FIXTURES, folder], check=True)
        meta = os.path.join(HERE, "seeds", "zarr-meta")
        chunk = os.path.join(HERE, "seeds", "zarr-chunk")
        os.makedirs(meta, exist_ok=True)
        os.makedirs(chunk, exist_ok=True)
        for i, (store, key) in enumerate(CHUNKS):
            with open(os.path.join(folder, store, key), "rb") as f:
                data = f.read()
            with open(os.path.join(chunk, store), "wb") as f:
                f.write(bytes([i]) + data)
        for store in META:
            v3 = store.startswith("v3")
            with open(os.path.join(folder, store, "zarr.json" if v3 else ".zattrs")) as f:
                group = json.load(f)
            ome = group["attributes"]["ome"] if v3 else group
            ome["multiscales"][0]["datasets"] = ome["multiscales"][0]["datasets"][:1]
            with open(os.path.join(folder, store, "0", "zarr.json" if v3 else ".zarray"), "rb") as f:
                array = f.read()
            with open(os.path.join(meta, store), "wb") as f:
                f.write(bytes([1 if v3 else 0]) + json.dumps(group).encode() + b"\0" + array)
    return 0


if __name__ == "__main__":
    sys.exit(main())
