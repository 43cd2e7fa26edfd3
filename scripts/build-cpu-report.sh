#!/usr/bin/env bash
# Sums the time of every build step in a ninja log by area (the library, each
# test area, the Python module, the benchmarks, ...) and lists the heaviest
# steps. On a build with no more jobs than free cores a step's time is close
# to the CPU time of its compiler or linker.
#   scripts/build-cpu-report.sh [build/.ninja_log] [number of steps to list]
set -euo pipefail
log=${1:-build/.ninja_log}
top=${2:-20}
/usr/bin/python3 - "$log" "$top" <<'PY'
import re, sys
from collections import defaultdict

log, top = sys.argv[1], int(sys.argv[2])
steps = {}
for line in open(log):
    if line.startswith('#'):
        continue
    start, end, _, output, _ = line.rstrip('\n').split('\t')
    # A later entry for the same output is a rebuild: keep the last one.
    steps[output] = (int(end) - int(start)) / 1000.0

def area(output):
    if output.startswith('velmora_pch/') or '/cmake_pch' in output or 'PCH.dir' in output:
        return 'precompiled headers'
    m = re.match(r'tests/(.+?)/(CMakeFiles/|[^/]+$)', output)
    if m:
        return 'tests/' + m.group(1)
    if output.startswith('tests/'):
        return 'tests (support)'
    if output.startswith('sources/Generated') or '_korvane' in output:
        return 'Python module'
    if output.startswith('bench/'):
        return 'benchmarks'
    if output.startswith(('host/', 'tools/')):
        return output.split('/')[0] + '/'
    if output.startswith('sources/') or output.startswith('libVelmora'):
        return 'library'
    return 'other'

total = sum(steps.values())
by_area = defaultdict(lambda: [0.0, 0])
for output, seconds in steps.items():
    a = by_area[area(output)]
    a[0] += seconds
    a[1] += 1
print(f'{len(steps)} steps, {total:.0f} s in all ({total / 60:.1f} min)')
print()
print('| Area | Steps | Seconds | Share |')
print('|---|---:|---:|---:|')
for name, (seconds, count) in sorted(by_area.items(), key=lambda kv: -kv[1][0]):
    print(f'| {name} | {count} | {seconds:.0f} | {100 * seconds / total:.1f} % |')
print()
print(f'| Heaviest steps | Seconds |')
print('|---|---:|')
for output, seconds in sorted(steps.items(), key=lambda kv: -kv[1])[:top]:
    print(f'| {output} | {seconds:.1f} |')
PY
