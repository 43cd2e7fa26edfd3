#!/usr/bin/env bash
# Runs every benchmark program of a build folder, each with a home of its own.
# The engine code a benchmark runs saves its settings and data in the user's
# folders (config.xml, cards, metadata working copies); a benchmark's settings
# must never become the developer's, nor theirs shape a figure.
# Usage: run-benchmarks.sh BUILD_DIR
set -uo pipefail
build="${1:?usage: run-benchmarks.sh BUILD_DIR}"
failed=()
for b in "$build"/bench/*; do
  [ -x "$b" ] && [ -f "$b" ] || continue
  home="$(mktemp -d -t velmora-bench-home.XXXXXX)"
  echo "== $b"
  if ! HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share" \
      XDG_STATE_HOME="$home/.local/state" XDG_CACHE_HOME="$home/.cache" "$b"; then
    failed+=("$(basename "$b")")
  fi
  rm -rf "$home"
done
if [ "${#failed[@]}" -gt 0 ]; then
  echo "run-benchmarks: ${#failed[@]} benchmark(s) failed: ${failed[*]}" >&2
  exit 1
fi
