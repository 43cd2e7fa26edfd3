#!/usr/bin/python3
"""Writes the residue dictionary resources from a residue data text.

Usage: MakeResidueDictionary.py RESDATA OUTPUT_FOLDER

The text lists residues as "RES <name>" blocks with "BOND <atom> <atom>
<order>" lines, closed by "END". For each residue type the dictionary holds
one record per atom that opens a bond line, in order of first appearance,
with the atoms it is bonded to in the order listed:

  het_dictionary_header: 12-byte entries sorted by name in byte order:
      3 bytes name (blank-padded), 1 unused byte, uint32 LE offset into
      het_dictionary, int32 LE record count
  het_dictionary: per record 4 bytes atom name (blank-padded), 1 byte
      partner count n, n partner names of 4 bytes each
"""
import os
import struct
import sys


def pad(name, width):
    data = name.encode("ascii")
    if len(data) > width:
        raise ValueError(f"name {name!r} is longer than {width}")
    return data.ljust(width, b" ")


def read_residues(path):
    residues = {}
    current = None
    with open(path, encoding="ascii", errors="replace") as text:
        for line in text:
            words = line.split()
            if not words or words[0].startswith("#"):
                continue
            if words[0] == "RES" and len(words) > 1:
                name = words[1]
                if len(name) > 3 or name in residues:
                    current = None  # not representable, or a repeat: first one wins
                    continue
                current = {}
                residues[name] = current
            elif words[0] == "BOND" and current is not None and len(words) > 2:
                first, second = words[1], words[2]
                if len(first) > 4 or len(second) > 4:
                    continue
                partners = current.setdefault(first, [])
                if len(partners) < 255:
                    partners.append(second)
            elif words[0] == "END":
                current = None
    return residues


def main():
    source, folder = sys.argv[1], sys.argv[2]
    residues = read_residues(source)
    header = bytearray()
    data = bytearray()
    for name in sorted(residues, key=lambda n: pad(n, 3)):
        records = residues[name]
        header += pad(name, 3) + b" " + struct.pack("<Ii", len(data), len(records))
        for atom, partners in records.items():
            data += pad(atom, 4) + bytes([len(partners)])
            for partner in partners:
                data += pad(partner, 4)
    os.makedirs(folder, exist_ok=True)
    for file_name, content in (("het_dictionary", data), ("het_dictionary_header", header)):
        temporary = os.path.join(folder, file_name + ".part")
        with open(temporary, "wb") as out:
            out.write(content)
        os.replace(temporary, os.path.join(folder, file_name))


if __name__ == "__main__":
    main()
