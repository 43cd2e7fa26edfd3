#!/usr/bin/env bash
# Compiler and linker launcher that records the CPU time (user + system, the
# compiler's own processes included) of every build step, so that a build on
# a loaded machine can still be measured: ninja's log holds wall times only.
#   VELMORA_CPU_LOG=/path/to/log   where to append "<seconds>\t<output>" lines
#   VELMORA_TIME_REPORT=/path/dir  also run each compile with -ftime-report and
#                                  keep its report there, one file per output
# Used through ccache (CCACHE_PREFIX=scripts/build-cpu-time.sh) or as CMake's
# CMAKE_CXX_LINKER_LAUNCHER; scripts/build-cpu-report.sh reads the log.
set -u
out=unknown
prev=
for arg in "$@"; do
  [ "$prev" = -o ] && out=$arg
  prev=$arg
done
log=${VELMORA_CPU_LOG:-}
if [ -z "$log" ]; then
  exec "$@"
fi
report=${VELMORA_TIME_REPORT:-}
args=("$@")
stderr=/dev/stderr
compile=0
for arg in "$@"; do [ "$arg" = -c ] && compile=1; done
if [ -n "$report" ] && [ $compile = 1 ]; then
  mkdir -p "$report"
  args+=(-ftime-report)
  stderr="$report/$(printf '%s' "$out" | tr '/' '%').txt"
fi
times=$(mktemp)
/usr/bin/time -o "$times" -f '%U %S %e' "${args[@]}" 2>>"$stderr"
status=$?
# GNU time writes a line of its own first when the command fails.
read -r user sys wall < <(tail -n 1 "$times") || true
rm -f "$times"
printf '%s\t%s\t%s\n' "$(awk -v u="${user:-0}" -v s="${sys:-0}" 'BEGIN { printf "%.2f", u + s }')" \
  "${wall:-0}" "$out" >>"$log"
if [ $status != 0 ] && [ "$stderr" != /dev/stderr ]; then
  cat "$stderr" >&2
fi
exit $status
