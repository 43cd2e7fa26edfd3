#!/usr/bin/env bash
# Keeps the costs CTest measured for the slowest tests of a whole run as the
# costs a fresh build folder starts from (tests/support/test-costs.txt, see
# tests/CMakeLists.txt), so that on a clean clone CTest starts them first
# instead of finding them at the end of its list.
#   scripts/update-test-costs.sh [build/Testing/Temporary/CTestCostData.txt] [least seconds kept]
set -euo pipefail
costs=${1:-build/Testing/Temporary/CTestCostData.txt}
least=${2:-2}
out="$(dirname "$0")/../tests/support/test-costs.txt"
# Lines are "<test> <runs> <seconds>" up to the "---" before the failed tests.
awk -v least="$least" '$0 == "---" { exit } NF == 3 && $3 + 0 >= least { printf "%s 1 %.1f\n", $1, $3 }' \
  "$costs" | sort -k3,3nr -k1,1 >"$out.tmp"
echo "---" >>"$out.tmp"
mv "$out.tmp" "$out"
echo "$(($(wc -l <"$out") - 1)) tests of at least $least s kept in $out"
