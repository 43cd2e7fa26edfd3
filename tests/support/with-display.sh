#!/usr/bin/env bash
# Runs a command with an X display no other process shares.
#
#   with-display.sh [--screen WxHxD] [--server-option OPTION]... [--] COMMAND...
#
# Under CTest with the display pool of scripts/display-pool.sh, a test that
# asked for one "display" resource gets the pool's display CTest gave it
# (CTest runs no two such tests on one display at a time). Otherwise, and
# always when a screen size or server option is given, a virtual X server of
# its own is started for the command and stopped after it: Xvfb chooses a
# free display number itself (-displayfd), so two runs can never pick the
# same one and lock files left by killed servers do not matter.
# Listing a test program's cases needs no display.
# Without a display the command is not run: status 1 and a message that says so.
set -u

screen=""
options=()
while [ $# -gt 0 ]; do
  case "$1" in
    --screen) screen=$2; shift 2 ;;
    --server-option) options+=("$2"); shift 2 ;;
    --) shift; break ;;
    *) break ;;
  esac
done
if [ $# -eq 0 ]; then
  echo "with-display: no command given" >&2
  exit 2
fi

for argument in "$@"; do
  if [ "$argument" = "--gtest_list_tests" ]; then exec "$@"; fi
done

pooled=${CTEST_RESOURCE_GROUP_0_DISPLAY:-}
if [ -z "$screen" ] && [ ${#options[@]} -eq 0 ] && [ -n "$pooled" ]; then
  # CTest gives the resource as "id:<display number>,slots:1".
  number=${pooled#id:}
  number=${number%%,*}
  if [ ! -S "/tmp/.X11-unix/X$number" ]; then
    echo "with-display: the pool's display :$number is not running (its socket is missing)" >&2
    exit 1
  fi
  export DISPLAY=":$number"
  exec "$@"
fi

if ! command -v Xvfb >/dev/null; then
  echo "with-display: no display for this test: Xvfb is not installed" >&2
  exit 1
fi
work=$(mktemp -d "${TMPDIR:-/tmp}/velmora-display.XXXXXX") || {
  echo "with-display: no display for this test: cannot make a temporary folder" >&2
  exit 1
}
mkfifo "$work/number"
# The server dies with this script even when it is killed outright (a test
# time-out), so no server outlives its test. -noreset: a server resets each
# time its last client leaves (a test polling with xdotool leaves it often),
# and a client connecting during the reset is refused.
setpriv --pdeathsig KILL Xvfb -displayfd 3 -screen 0 "${screen:-1280x1024x24}" -nolisten tcp \
  -noreset "${options[@]}" 3>"$work/number" >"$work/server.log" 2>&1 &
server=$!
stop() {
  kill "$server" 2>/dev/null
  wait "$server" 2>/dev/null
  rm -rf "$work"
}
trap stop EXIT
trap 'exit 143' TERM INT HUP

# The server writes its display number once it accepts clients; if it dies
# first the pipe closes and the read fails at once.
number=""
if ! read -r -t 60 number <"$work/number" || [ -z "$number" ]; then
  echo "with-display: no display for this test: Xvfb did not start within 60 s" >&2
  tail -5 "$work/server.log" >&2
  exit 1
fi
export DISPLAY=":$number"
"$@"
