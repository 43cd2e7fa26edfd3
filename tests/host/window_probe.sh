# Shell functions for the window tests, sourced with ". ./window_probe.sh".
# They read the picture a running `velmora view` shows, so a test waits for
# what it needs to see instead of sleeping for a time a loaded machine may
# not keep. $w is the window id (from xdotool).

# Whether the window is still there: once `velmora view` has ended (its
# time ran out, or it failed), every wait below gives up at once instead of
# waiting out its bound on a picture that can no longer change.
window_alive() {
  xdotool getwindowname "$w" >/dev/null 2>&1
}

# The window's frames and pixels are read by window-watch (WindowWatch.cpp,
# its path in $VELMORA_WINDOW_WATCH): it counts the frames the window is
# drawn, so each wait lasts as many frames as the picture needs. What it
# cannot do (no display, no Damage extension) it says on standard error,
# which reaches the test's report.

# A digest of the window's pixels (equal pictures give equal digests);
# nothing once the window is gone.
picture_digest() {
  window_alive || return 0
  "$VELMORA_WINDOW_WATCH" digest "$w"
}

# Waits until three frames in a row, over at least half a second, showed
# the same picture (the start pose glides in over the first frames; a
# loaded machine draws one a second), at most three minutes. Leaves the
# picture's digest in $still and its pixels brighter than $1 (default 120)
# in any channel in $settled, the pixels read in $area ("-", -1 and 0 once
# the window is gone).
wait_until_settled() {
  set -- $("$VELMORA_WINDOW_WATCH" settle "$w" 3 "${1:-120}")
  still=${1:--}
  settled=${2:--1}
  area=${3:-0}
}

# Waits (at most about five minutes, or $2 / 2 seconds) until the picture
# is no longer the one with digest $1; true when it changed. Once `velmora
# view` has ended (its time ran out, or it failed) it gives up at once.
wait_until_changed() {
  window_alive || return 1
  "$VELMORA_WINDOW_WATCH" changed "$w" "$1" $((${2:-600} / 2))
}

# Taps key $1 until the window's bright pixels are $2 ("above" or "below")
# $3, at most 40 taps; true when they got there. Each tap holds the key a
# short time, and the camera moves by the frames that saw it held. On a
# slow machine one frame may take a second, so a tap moves at least that far:
# a tap is never held until the picture changes (a loaded machine reads the
# window slowly, and the key would stay down for seconds). A tap that changed
# the count by less than a tenth (a fast machine moved a few centimetres, or
# the frame loop missed the key) is held twice as long next time, up to 0.4
# s; with "grow" as $4 every tap is, for ways where overshooting cannot
# happen. Each tap's count is printed, for a failure's report.
tap_until_bright() {
  _taps=0
  _hold=0.05
  while [ $_taps -lt 40 ]; do
    window_alive || return 1
    _was=$settled
    xdotool keydown "$1"
    sleep $_hold
    xdotool keyup "$1"
    wait_until_settled
    echo "tap $_taps ($1 for $_hold s): $settled bright pixels"
    if [ "$2" = above ]; then
      [ "$settled" -gt "$3" ] && return 0
    else
      [ "$settled" -ge 0 ] && [ "$settled" -lt "$3" ] && return 0
    fi
    _change=$((settled - _was))
    [ $_change -lt 0 ] && _change=$((-_change))
    if [ "$4" = grow ] || [ $((_change * 10)) -lt "$_was" ]; then
      case $_hold in
        0.05) _hold=0.1 ;;
        0.1) _hold=0.2 ;;
        *) _hold=0.4 ;;
      esac
    fi
    _taps=$((_taps + 1))
  done
  return 1
}
