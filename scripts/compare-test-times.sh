#!/usr/bin/env bash
# Lists the tests whose average run time changed by more than a factor
# (default 2) between two build folders' ctest runs, from the time each
# ctest run records (Testing/Temporary/CTestCostData.txt). Tests under 0.5 s
# in both are left out: their times are mostly start-up noise.
#   scripts/compare-test-times.sh BEFORE_BUILD AFTER_BUILD [FACTOR]
set -euo pipefail
/usr/bin/python3 - "$1/Testing/Temporary/CTestCostData.txt" "$2/Testing/Temporary/CTestCostData.txt" "${3:-2}" <<'PY'
import sys

def costs(path):
    out = {}
    for line in open(path):
        if line.startswith('---'):
            break
        parts = line.split()
        if len(parts) >= 3:
            out[' '.join(parts[:-2])] = float(parts[-1])
    return out

before, after, factor = costs(sys.argv[1]), costs(sys.argv[2]), float(sys.argv[3])
rows = []
for name in sorted(set(before) & set(after)):
    b, a = before[name], after[name]
    if max(a, b) < 0.5:
        continue
    ratio = a / b if b > 0 else float('inf')
    if ratio > factor or ratio < 1 / factor:
        rows.append((ratio, name, b, a))
print(f'{len(rows)} of {len(set(before) & set(after))} tests changed by more than {factor:g}x')
print('| Test | Before (s) | After (s) | After / before |')
print('|---|---:|---:|---:|')
for ratio, name, b, a in sorted(rows, reverse=True):
    print(f'| {name} | {b:.2f} | {a:.2f} | {ratio:.2f} |')
PY
