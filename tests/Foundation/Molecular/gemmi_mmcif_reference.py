#!/usr/bin/python3
"""Prints what gemmi reads from an mmCIF file, for the mmCIF reader tests.

Usage: gemmi_mmcif_reference.py FILE

One line per atom gemmi reads, over all models in order, tab-separated:
  A model label_asym_id serial name residue_name auth_seq_id x y z
"""
import sys

import gemmi


def main():
    st = gemmi.read_structure(sys.argv[1])
    out = []
    for model_index, model in enumerate(st):
        for chain in model:
            for residue in chain:
                for atom in residue:
                    out.append("A\t%d\t%s\t%d\t%s\t%s\t%d\t%.4f\t%.4f\t%.4f" % (
                        model_index, residue.subchain, atom.serial, atom.name, residue.name,
                        residue.seqid.num, atom.pos.x, atom.pos.y, atom.pos.z))
    sys.stdout.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
