#!/usr/bin/env bash
# Sums the time of every build step by area (the library, each test area, the
# Python module, the benchmarks, ...) and lists the heaviest steps. It reads
# either a ninja log (wall time of each step: close to its CPU time only on a
# build with no more jobs than free cores) or the log of
# scripts/build-cpu-time.sh (CPU time of each step, true on a loaded machine).
#   scripts/build-cpu-report.sh [build/.ninja_log | cpu log] [number of steps to list]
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
    fields = line.rstrip('\n').split('\t')
    # A later entry for the same output is a rebuild: keep the last one.
    if len(fields) == 3:  # build-cpu-time.sh: CPU seconds, wall seconds, output
        steps[fields[2]] = float(fields[0])
    else:  # ninja: start and end in milliseconds, hash, output, ...
        start, end, _, output, _ = fields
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
