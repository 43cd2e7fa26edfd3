"""Decodes record bytes written by the engine with Python's struct module.

usage: decode_records.py manifest folder
Each manifest line is "name format value value ...": folder/name.bin must be
exactly struct.calcsize("<" + format) bytes long and unpack to the values
(numbers; "s" fields as hex, "-" when empty). Prints every mismatch and exits 1
when there is one.
"""
import struct
import sys


def expected_value(text, actual):
    if isinstance(actual, bytes):
        return b"" if text == "-" else bytes.fromhex(text)
    if isinstance(actual, float):
        return float(text)
    return int(text)


def main():
    manifest, folder = sys.argv[1], sys.argv[2]
    failures = []
    for line in open(manifest):
        fields = line.split()
        if not fields:
            continue
        name, layout, values = fields[0], "<" + fields[1], fields[2:]
        data = open(f"{folder}/{name}.bin", "rb").read()
        size = struct.calcsize(layout)
        if len(data) != size:
            failures.append(f"{name}: {len(data)} bytes, the layout has {size}")
            continue
        actual = struct.unpack(layout, data)
        if len(actual) != len(values):
            failures.append(f"{name}: {len(actual)} fields decoded, {len(values)} expected")
            continue
        for index, (a, e) in enumerate(zip(actual, values)):
            if a != expected_value(e, a):
                failures.append(f"{name}: field {index} is {a!r}, expected {e}")
                break
    for failure in failures:
        print(failure)
    print(f"checked {sum(1 for l in open(manifest) if l.strip())} records")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
