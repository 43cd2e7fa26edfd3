#!/usr/bin/env bash
# Runs ctest (in the current folder, with the given arguments) with a pool
# of COUNT virtual X servers: test programs that need a display ask CTest for
# one "display" resource, and CTest never gives one display to two tests at
# a time. Each server picks a free display number itself (-displayfd), so
# pools of runs side by side never collide, and stale lock files of killed
# servers do not matter. The servers stop when ctest ends (or this script is
# killed).
#   scripts/ctest-with-displays.sh COUNT [ctest arguments...]
set -u
count=${1:?number of displays}
shift
if ! command -v Xvfb >/dev/null; then
  echo "ctest-with-displays: Xvfb is not installed; the tests that need a display cannot run" >&2
  exit 1
fi
work=$(mktemp -d "${TMPDIR:-/tmp}/velmora-displays.XXXXXX") || exit 1
servers=()
stop() {
  [ ${#servers[@]} -gt 0 ] && kill "${servers[@]}" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$work"
}
trap stop EXIT
trap 'exit 143' TERM INT HUP

for ((i = 0; i < count; ++i)); do
  mkfifo "$work/number$i"
  # -noreset: without it the server resets each time its last client leaves,
  # and a client connecting during the reset is refused ("Failed to open
  # display"), which a loaded machine made a test failure now and then.
  setpriv --pdeathsig KILL Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset \
    3>"$work/number$i" >"$work/server$i.log" 2>&1 &
  servers+=($!)
done
numbers=()
for ((i = 0; i < count; ++i)); do
  number=""
  if ! read -r -t 60 number <"$work/number$i" || [ -z "$number" ]; then
    echo "ctest-with-displays: virtual X server $i did not start within 60 s:" >&2
    tail -5 "$work/server$i.log" >&2
    exit 1
  fi
  numbers+=("{\"id\": \"$number\", \"slots\": 1}")
done
# Tests run with a home of their own for this run: a test that forgets to
# point the settings, data or cache folders elsewhere writes there, never
# into the developer's real ~/.local/share/Velmora.
home="$work/home"
mkdir -p "$home"
export HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share" \
  XDG_STATE_HOME="$home/.local/state" XDG_CACHE_HOME="$home/.cache"
spec="$work/resources.json"
(
  IFS=,
  echo "{\"version\": {\"major\": 1, \"minor\": 0}, \"local\": [{\"display\": [${numbers[*]}]}]}"
) >"$spec"
ctest --resource-spec-file "$spec" "$@"
