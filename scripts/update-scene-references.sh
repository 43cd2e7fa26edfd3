#!/usr/bin/env bash
# Rewrites the scene tests' reference images (tests/SBFramework/SBScene/references/)
# with what the current build draws. Review the changed PNG files before
# committing them. Usage: scripts/update-scene-references.sh [build folder]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
cmake --build "$build" --target VelmoraSceneModelTests
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"
VELMORA_UPDATE_REFERENCES=1 VELMORA_SOURCE_DIR="$root" \
  xvfb-run -a -s "-screen 0 1280x1024x24" \
  "$build/tests/SBFramework/SBScene/VelmoraSceneModelTests" --gtest_filter='SceneDrawTest.*'
git -C "$root" status --short tests/SBFramework/SBScene/references
