#!/usr/bin/env bash
# Rewrites the text engine's reference pictures from the current output
# (tests/SBFramework/SBTextEngine/reference/). Review the pictures before
# committing them. Usage: scripts/update-text-references.sh [build folder]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
cmake --build "$build" --target VelmoraTextEngineTests
VELMORA_UPDATE_REFERENCES=1 VELMORA_SOURCE_DIR="$root" xvfb-run -a -s "-screen 0 1280x1024x24" \
  "$build/tests/SBFramework/SBTextEngine/VelmoraTextEngineTests" \
  --gtest_filter='*MatchesReference*'
