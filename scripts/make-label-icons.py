#!/usr/bin/python3
"""Writes the label tool's radial-menu icon for adding a label, 32 x 32 RGBA:

  resources/Textures/new.pvr    a plus sign

Run again only to change it; the file is committed.
"""
import importlib.util
import os

HERE = os.path.dirname(os.path.abspath(__file__))
spec = importlib.util.spec_from_file_location("icons", os.path.join(HERE, "make-counting-icons.py"))
icons = importlib.util.module_from_spec(spec)
spec.loader.exec_module(icons)


def plus(x, y):
    return (13 <= x <= 19 and 5 <= y <= 27) or (5 <= x <= 27 and 13 <= y <= 19)


if __name__ == "__main__":
    icons.write("new.pvr", plus)
