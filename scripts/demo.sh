#!/usr/bin/env bash
# The main job: run the command-line host.
set -euo pipefail
BUILD_DIR="${1:-build}"
"$BUILD_DIR/host/velmora" --version
