#!/bin/bash
# Counts the files MainMenuBench opens during its rebuilds of the main menu's
# list (2,000 projects, list and grid view): the openat calls strace sees
# between the program's two marker opens. Target: 0.
# Usage: bench/main_menu_opens.sh <build-bench folder>
set -euo pipefail
build=${1:?build folder}
trace=$(mktemp)
trap 'rm -f "$trace"' EXIT
strace -f -e trace=openat -o "$trace" "$build/bench/MainMenuBench"
# Every line between a begin marker and the next end marker.
inside=$(awk '/main-menu-rebuilds-begin/ { on = 1; next } /main-menu-rebuilds-end/ { on = 0; n++; next } on { print } END { if (n < 2) exit 1 }' "$trace") || {
  echo "main_menu_opens.sh: the markers are missing from the trace" >&2
  exit 1
}
opened=$(printf '%s\n' "$inside" | grep -c 'openat(' || true)
echo "files opened during the rebuilds: $opened (target 0)"
printf '%s\n' "$inside" | grep 'openat(' | head -20 || true
