#!/usr/bin/env bash
# The main job: convert a volume into a native project with the command-line
# host, then describe the project, as text and as JSON.
#
# The volume is generated (no Debian package ships a multi-page TIFF volume
# of useful size): 512 x 512 x 160 16-bit voxels of bright spheres in a
# smooth background with noise, written by tifffile as a multi-page TIFF
# with 0.5 micrometre voxels (resolution tags), 80 MiB.
set -euo pipefail
BUILD_DIR="${1:-build}"
VELMORA="$BUILD_DIR/host/velmora"
WORK="$BUILD_DIR/demo"

"$VELMORA" --version
rm -rf "$WORK"
mkdir -p "$WORK"

echo "== Generating $WORK/cells.tif"
/usr/bin/python3 - "$WORK/cells.tif" <<'PY'
import sys
import numpy as np
import tifffile

rng = np.random.default_rng(11)
nz, ny, nx = 160, 512, 512
y, x = np.ogrid[0:ny, 0:nx]
background = (400.0 + 150.0 * np.sin(x / 61.0) * np.cos(y / 47.0)).astype(np.float32)
volume = np.repeat(background[np.newaxis], nz, axis=0)
for _ in range(60):
    cz, cy, cx = rng.uniform((0, 0, 0), (nz, ny, nx))
    radius = rng.uniform(8, 30)
    brightness = rng.uniform(800, 3000)
    # Each sphere within its box; voxels are 4 times deeper than wide.
    z0, z1 = int(max(cz - radius / 2, 0)), int(min(cz + radius / 2 + 1, nz))
    y0, y1 = int(max(cy - 2 * radius, 0)), int(min(cy + 2 * radius + 1, ny))
    x0, x1 = int(max(cx - 2 * radius, 0)), int(min(cx + 2 * radius + 1, nx))
    bz, by, bx = np.ogrid[z0:z1, y0:y1, x0:x1]
    d2 = ((bx - cx) ** 2 + (by - cy) ** 2 + (4.0 * (bz - cz)) ** 2) / radius**2
    volume[z0:z1, y0:y1, x0:x1] += (brightness * np.exp(-2.0 * d2)).astype(np.float32)
volume += rng.normal(0.0, 20.0, volume.shape).astype(np.float32)
stack = np.clip(volume, 0, 65535).astype(np.uint16)
# 20000 pixels per centimetre: 0.5 micrometre voxels.
tifffile.imwrite(sys.argv[1], stack, photometric="minisblack",
                 resolution=(20000.0, 20000.0), resolutionunit="CENTIMETER")
PY

echo "== velmora convert $WORK/cells.tif $WORK/cells"
"$VELMORA" convert "$WORK/cells.tif" "$WORK/cells" 2>"$WORK/convert.log"
echo "== velmora info $WORK/cells"
"$VELMORA" info "$WORK/cells" 2>>"$WORK/convert.log"
echo "== velmora info $WORK/cells --json"
"$VELMORA" info "$WORK/cells" --json 2>>"$WORK/convert.log"
echo "(engine log: $WORK/convert.log)"

# Real scans shipped by Debian packages: an MRI time series in NIfTI
# (python3-nibabel) and a CT slice in DICOM (python3-pydicom).
NIFTI=$(dpkg -L python3-nibabel | grep -m1 '/tests/data/example4d.nii.gz$' || true)
DICOM=$(dpkg -L python3-pydicom | grep -m1 '/test_files/CT_small.dcm$' || true)
if [ -n "$NIFTI" ]; then
  echo "== velmora convert $NIFTI $WORK/mri"
  "$VELMORA" convert "$NIFTI" "$WORK/mri" 2>>"$WORK/convert.log"
  "$VELMORA" info "$WORK/mri" 2>>"$WORK/convert.log"
fi
if [ -n "$DICOM" ]; then
  mkdir -p "$WORK/ct-series"
  cp "$DICOM" "$WORK/ct-series/"
  echo "== velmora convert $WORK/ct-series (DICOM) $WORK/ct"
  "$VELMORA" convert "$WORK/ct-series" "$WORK/ct" 2>>"$WORK/convert.log"
  "$VELMORA" info "$WORK/ct" 2>>"$WORK/convert.log"
fi

# Pictures of the converted volumes, drawn off screen by the host (under a
# virtual X server when there is no display).
RENDER=("$VELMORA" render)
if [ -z "${DISPLAY:-}" ]; then RENDER=(xvfb-run -a -s "-screen 0 1280x1024x24" "$VELMORA" render); fi
echo "== velmora render $WORK/cells --out $WORK/cells-mip.png"
"${RENDER[@]}" "$WORK/cells" --out "$WORK/cells-mip.png" --size 640x480 2>>"$WORK/render.log"
echo "== velmora render $WORK/cells --render dvr --out $WORK/cells-dvr.png"
"${RENDER[@]}" "$WORK/cells" --render dvr --out "$WORK/cells-dvr.png" --size 640x480 2>>"$WORK/render.log"
if [ -n "$NIFTI" ]; then
  echo "== velmora render $WORK/mri --out $WORK/mri-mip.png"
  "${RENDER[@]}" "$WORK/mri" --out "$WORK/mri-mip.png" --size 512x512 2>>"$WORK/render.log"
fi
echo "(render log: $WORK/render.log)"

# The converted NIfTI scan in the engine's window, under a virtual X server:
# a few frames, the last one saved as a picture.
if [ -n "$NIFTI" ]; then
  echo "== velmora view $WORK/mri --frames 30 --screenshot $WORK/mri.png (under Xvfb)"
  xvfb-run -a -s "-screen 0 1280x1024x24" \
    "$VELMORA" view "$WORK/mri" --frames 30 --screenshot "$WORK/mri.png" 2>"$WORK/view.log"
  echo "(screenshot: $WORK/mri.png, engine log: $WORK/view.log)"
fi
