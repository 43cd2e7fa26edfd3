#!/usr/bin/python3
"""Prints what gemmi reads from a PDB file, for the reader tests.

Usage: gemmi_reference.py FILE

One line per atom gemmi reads, over all models, tab-separated:
  A model chain serial name residue_name residue_number x y z
then one line per bonded pair the file's CONECT records list (the python
binding of gemmi does not hand out its CONECT map, so the records are read
here, with the serials decoded as gemmi decodes them, hybrid-36 included):
  C serial partner
"""
import sys

import gemmi


def serial(field):
    field = field.strip()
    if not field:
        return 0
    if field[0].isalpha():
        digits = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ"
        upper = field[0].isupper()
        value = 0
        for c in field:
            value = value * 36 + digits.index(c.upper())
        width = 5
        if upper:
            return value - 10 * 36 ** (width - 1) + 10 ** width
        return value + 16 * 36 ** (width - 1) + 10 ** width
    return int(field)


def main():
    path = sys.argv[1]
    st = gemmi.read_structure(path)
    out = []
    for model_index, model in enumerate(st):
        for chain in model:
            for residue in chain:
                for atom in residue:
                    out.append("A\t%d\t%s\t%d\t%s\t%s\t%d\t%.4f\t%.4f\t%.4f" % (
                        model_index, chain.name, atom.serial, atom.name, residue.name,
                        residue.seqid.num, atom.pos.x, atom.pos.y, atom.pos.z))
    with open(path, "rb") as text:
        for raw in text:
            line = raw.decode("latin-1").rstrip("\r\n")
            if not line.startswith("CONECT") or len(line) < 11:
                continue
            own = serial(line[6:11])
            for start in (11, 16, 21, 26):
                if len(line) >= start + 5 and line[start:start + 5].strip():
                    out.append("C\t%d\t%d" % (own, serial(line[start:start + 5])))
    sys.stdout.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
