#!/usr/bin/env bash
# Installs every Debian package the engine, its tests and its demo need.
# Idempotent: when everything is present it does not touch apt at all.
set -euo pipefail

# The one list of packages. Each part of the engine that needs more adds here.
PACKAGES=(
  # toolchain
  build-essential cmake ninja-build ccache pkg-config git clang-format
  # LLVM's linker: test programs link several times faster with it (used when present)
  lld
  # tests and benchmarks
  googletest libgtest-dev libgmock-dev libbenchmark-dev python3 coreutils
  # foundation
  libboost-filesystem-dev liblz4-dev liblz4-tool libxxhash-dev zlib1g-dev
  libboost-regex-dev  # the voice-command patterns
  # camera, world transform and free-flight controller
  libglm-dev
  # project metadata store
  libleveldb-dev libsnappy-dev
  # project storage: c-blosc brick bodies; the format tests build bodies with Python's modules
  libblosc-dev python3-blosc python3-xxhash
  # file system, font streams, parameter text and configuration store
  libpugixml-dev libxxhash-dev libglm-dev libfreetype-dev fonts-dejavu-core python3-xxhash
  # text engine tests: DejaVu oblique faces, FreeType's own figures from Python
  fonts-dejavu-extra python3-freetype
  libopenal-dev  # audio devices by name (OpenAL Soft)
  # audio file editing and recording (FFmpeg); the tests make and measure their files with
  # sox, ffmpeg and ffprobe
  libavformat-dev libavcodec-dev libavfilter-dev libswresample-dev libswscale-dev sox ffmpeg
  # voice detection, file player and video decoder: the tests speak their phrases with
  # espeak-ng and make their tones and videos with ffmpeg's lavfi sources
  espeak-ng
  # voice commands: the speech-to-text engine behind the push-to-talk button and its
  # US English model (the tests speak their commands with espeak-ng)
  libpocketsphinx-dev pocketsphinx-en-us
  # the engine's own "whisper" module decodes with the same model from Python
  python3-pocketsphinx
  locales  # the de_DE sources from which the tests build a decimal-comma locale
  # the narrator tool's recording test runs a PulseAudio daemon of its own with a null
  # sink whose monitor is the microphone, and plays speech into it with paplay
  pulseaudio pulseaudio-utils
  # crypto checks, platform utilities (OpenGL through glvnd, GLFW contexts, Mesa under Xvfb)
  python3-cryptography libgl-dev libopengl-dev libglfw3-dev libgl1-mesa-dri xvfb xauth
  libx11-dev xdotool
  # window tests: the frames a host window is drawn are counted with the Damage extension
  libxdamage-dev
  # window tests: xwininfo lists a host window's children
  x11-utils
  # ZIP archives and binary streams: unzip checks archives in the tests
  unzip
  # cube-map tests read the engine's TGA files with ImageMagick's identify
  imagemagick
  # the ray caster's exported pictures are checked with pngcheck
  pngcheck
  # DICOM series (DCMTK, its dump2dcm/dcmdump/dcmdjpeg tools for the tests), JPEG 2000 (OpenJPEG),
  # NIfTI; pydicom's and nibabel's sample files and numpy serve as independent checks
  libdcmtk-dev dcmtk libopenjp2-7-dev libnifti2-dev python3-pydicom python3-nibabel python3-numpy
  # image stack readers (TIFF, PNG, JPEG); the tests compare with files other programs
  # wrote (checkit-tiff's examples, libpng's pngtest.png, assimp's textures) as
  # tifffile and PIL decode them
  libtiff-dev libpng-dev libjpeg-dev checkit-tiff assimp-testmodels
  python3-tifffile python3-pil python3-numpy
  # conversion and the host: the demo's generated stack and the host tests' fixtures
  # (tifffile, numpy, nibabel, pydicom's sample files), `script` for the terminal
  # progress bar
  python3-tifffile python3-numpy python3-nibabel python3-pydicom bsdutils
  # a float NIfTI template as brain atlases ship it (inia19-t1-brain.nii.gz)
  mricron-data
  # NRRD and MRC readers: zlib for gzip data; the tests' fixtures come from teem's unu,
  # ITK's example headers and mrcfile
  zlib1g-dev teem-apps insighttoolkit5-examples python3-mrcfile
  # microscopy containers (Imaris and TCF through HDF5, CZI through Zstandard and
  # pugixml, LIF); the tests write their fixtures with h5py and python3-zstandard,
  # show layouts with h5dump and take a non-Imaris HDF5 file from python-tables-data
  libhdf5-dev libzstd-dev libpugixml-dev python3-h5py python3-zstandard hdf5-tools
  python-tables-data
  # readers behind vendor read libraries (JsonCpp for their JSON texts); tiffinfo checks
  # the TIFF stack writers' files
  libjsoncpp-dev libtiff-tools
  # DICOM network client (DCMTK's network module, JsonCpp for the server list); the tests
  # run DCMTK's dcmqrscp, storescu, findscu, movescu, storescp and echoscu as peers
  libdcmtk-dev dcmtk
  # Zarr reader (c-blosc, Zstandard, zlib, JsonCpp); the tests' stores are written by
  # zarr-python and numcodecs (crc32c for the hand-written format 3 stores) and
  # checked against gdal's Zarr driver
  libblosc-dev libzstd-dev zlib1g-dev libjsoncpp-dev python3-zarr python3-numcodecs
  python3-crc32c gdal-bin
  # render schemes: settings JSON (JsonCpp), palette PNGs (libpng; the tests write
  # theirs with pypng and use libpng's pngtest.png and git's palette logo), stored
  # settings read back with plyvel
  libjsoncpp-dev libpng-dev git python3-png python3-plyvel python3-numpy
  # marching-cubes meshing: Boost's flat sets; the tests compare with VTK's marching
  # cubes and measure distances with scipy's k-d tree (the benchmark's peer is VTK too)
  libboost-dev python3-vtk9 python3-scipy
  # surface-mesh geometry store: the tests decode the LZ4 geometry files with python3-lz4
  # and read the mesh records with plyvel; the benchmark's peer is the lz4 command
  python3-lz4 python3-plyvel liblz4-tool
  # mask statistics and stack export: the tests compare with numpy/scipy's ndimage,
  # VTK's discrete marching cubes, and read exported stacks with tifffile and tiffinfo
  python3-scipy python3-vtk9 python3-tifffile libtiff-tools
  # meshes from masks: the tests compare the surfaces with scikit-image's marching cubes
  python3-skimage
  # HTTP request layer and the S3 client (libcurl); the remote store tests check S3
  # signatures with botocore and prove their fake endpoint with boto3
  libcurl4-openssl-dev python3-botocore python3-boto3
  # custom colours: xmllint checks the front end's configuration file after a save
  libxml2-utils
  # object scene: nanoflann's k-d tree over the scatter-cloud points; the tests compare
  # with numpy and scipy's cKDTree
  libnanoflann-dev python3-numpy python3-scipy
  # scripting: the embedded interpreter (Debian's Python 3.11 and NumPy's C API) and the
  # generated _korvane module (SWIG); the tests run the module under ThreadSanitizer too
  libpython3-dev python3-numpy swig
  # profiler window (Dear ImGui with its GLFW and OpenGL 3 back ends) and the splash
  # picture's decoder (stb_image)
  libimgui-dev libstb-dev
  # neuron skeletons: exported SWC files are read back by NEURON's SWC importer; the
  # helper graph of assisted tracing (Boost Graph), its path costs checked by networkx
  python3-neuron libboost-graph-dev python3-networkx
  # molecular structures: the residue dictionary is made from Open Babel's residue data;
  # the tests read Biopython's, MUSTANG's and ProDy's structure files and compare with gemmi
  libopenbabel7 python-biopython-doc mustang-testdata python3-prody-tests python3-gemmi
  # session transport: the wire tests capture loopback traffic with tshark; the binary
  # delta benchmark compares with xdelta3
  tshark xdelta3
  # mesh import: tinyobjloader (OBJ), tinygltf (GLB), Open CASCADE (STEP reading and
  # tessellation, with TBB that its CMake targets link); the tests compare counts with
  # `assimp info` on assimp's sample models and write their STEP parts with Open CASCADE
  libtinyobjloader-dev libtinygltf-dev libocct-data-exchange-dev libocct-modeling-algorithms-dev
  libocct-modeling-data-dev libocct-foundation-dev libtbb-dev assimp-utils assimp-testmodels
  # measurements: the tests read the stored records with plyvel and the exported JSON
  # with jq
  python3-plyvel jq
  # registration of image series: ITK 5.2 reads, flips, casts, rescales and writes the
  # stacks; Debian's elastix executable registers them (the tests write their images with
  # tifffile and compare with numpy)
  libinsighttoolkit5-dev elastix
  # notebook import into cards: SQLite reads the notebook; the tests build one with the
  # sqlite3 command
  libsqlite3-dev sqlite3
  # point-set registration: Eigen's Jacobi SVD; the tests compare with scikit-image's
  # similarity transform
  libeigen3-dev python3-skimage
  # external-control channel: nng pair sockets; the tests smoke-check it with nngcat and
  # run a client as another user with setpriv (util-linux)
  libnng-dev nng-utils util-linux
)

# Only for `make bench` (--bench): the conversion benchmark's reference job; curl is
# the Zarr HTTP benchmark's peer; pandas' read_csv is the multivariate loader's peer.
BENCH_PACKAGES=(python3-zarr python3-numcodecs curl python3-pandas)
# Only for `make fuzz` (--fuzz): clang and its libFuzzer runtime.
FUZZ_PACKAGES=(clang libclang-rt-14-dev)

for arg in "$@"; do
  case "$arg" in
    --bench) PACKAGES+=("${BENCH_PACKAGES[@]}") ;;
    --fuzz) PACKAGES+=("${FUZZ_PACKAGES[@]}") ;;
    *) echo "install-deps: unknown option $arg" >&2; exit 2 ;;
  esac
done

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  SUDO="sudo"
fi

echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
