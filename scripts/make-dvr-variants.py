#!/usr/bin/env python3
"""Writes the fragment shader file of every variant of the shipped renders.

Each render of resources/shaders/RenderSchemes.xml compiles one program per
combination of options that its rules allow, from the fragment file
shaders/DVR/<fshader><defines>.fs (defines: "-" + each enabled option's
defines, highest option first). Those files are the shared body in
resources/shaders/DVR/src/ behind the version line and one #define per
enabled option. This script enumerates the combinations exactly as the engine
does and writes the files; with --check it only reports files that are
missing, stale or left over, and exits 1 when there are any.
"""
import argparse
import pathlib
import sys
import xml.etree.ElementTree as ET

ROOT = pathlib.Path(__file__).resolve().parent.parent
SCHEME = ROOT / "resources" / "shaders" / "RenderSchemes.xml"
DVR = ROOT / "resources" / "shaders" / "DVR"

# The volume renderer's own passes (composite and depth conversion): written
# by hand, not variants of a render.
HAND_WRITTEN = {"voxelBlit.fs", "depthBlit.fs", "depthBlitMS.fs"}

# fshader -> (body in src/, defines the render always has)
BODIES = {
    "Multipurpose": ("Volume.glsl", []),
    "Emission": ("Volume.glsl", ["EMISSION_RENDER"]),
    "ColorMap": ("Volume.glsl", ["COLORMAP_RENDER"]),
    "Slice": ("Slice.glsl", []),
}


def variants(render, global_options):
    options = [(o.get("name", ""), o.get("defines", "")) for o in render.findall("option")]
    options += global_options
    rules = {}
    for rule in render.findall("option_rule"):
        rules[rule.get("condition", "")] = (
            [a.get("name", "") for a in rule.findall("active")],
            [a.get("name", "") for a in rule.findall("inactive")],
        )
    default = ""
    first = render.find("defaultDefines")
    if first is not None:
        default = first.get("list", "")
    for k in range(1 << len(options)):
        enabled = [options[i] for i in reversed(range(len(options))) if k & (1 << i)]
        names = {name for name, _ in enabled}
        allowed = True
        for _, defines in enabled:
            if defines in rules:
                activated, deactivated = rules[defines]
                if any(n not in names for n in activated) or any(n in names for n in deactivated):
                    allowed = False
        if allowed:
            yield default + "".join("-" + d for _, d in enabled), [d for _, d in enabled]


def expected_files():
    root = ET.parse(SCHEME).getroot()
    global_options = [(g.get("name", ""), g.get("defines", "")) for g in root.findall("global_option")]
    files = {}
    for render in root.findall("render"):
        fshader = render.get("fshader", "")
        body_name, render_defines = BODIES[fshader]
        body = (DVR / "src" / body_name).read_text()
        for suffix, defines in variants(render, global_options):
            lines = ["#version 450 compatibility",
                     "// Made by scripts/make-dvr-variants.py from src/%s; edit that file instead." % body_name]
            lines += ["#define %s" % d for d in render_defines + defines]
            files[DVR / (fshader + suffix + ".fs")] = "\n".join(lines) + "\n" + body
    return files


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--check", action="store_true", help="report differences, write nothing")
    args = parser.parse_args()
    files = expected_files()
    present = {p for p in DVR.glob("*.fs") if p.name not in HAND_WRITTEN}
    problems = []
    for path, text in sorted(files.items()):
        if not path.exists() or path.read_text() != text:
            problems.append(("missing" if not path.exists() else "stale") + ": " + path.name)
            if not args.check:
                path.write_text(text)
    for path in sorted(present - set(files)):
        problems.append("left over: " + path.name)
        if not args.check:
            path.unlink()
    if args.check:
        for p in problems:
            print(p)
        return 1 if problems else 0
    print("%d variant files, %d written or removed" % (len(files), len(problems)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
