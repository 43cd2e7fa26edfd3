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

# A digest of the window's pixels (raw RGB, so equal pictures give equal
# digests); the digest of nothing when the window could not be read, and
# nothing once it is gone. A read is bounded: ImageMagick's import waits for
# ever on a window that is gone or goes away while it reads.
picture_digest() {
  window_alive || return 0
  timeout -k 2 15 import -window "$w" rgb:- 2>/dev/null | md5sum | cut -c1-32
}

# The number of pixels of the window brighter than $1 (default 120) in any
# channel, then the number of pixels read; "-1 0" when nothing was read.
bright_pixels() {
  window_alive || { echo -1 0; return 0; }
  timeout -k 2 15 import -window "$w" png:- 2>/dev/null | /usr/bin/python3 -c "
import io, sys
import numpy as np
from PIL import Image
data = sys.stdin.buffer.read()
if not data:
    print(-1, 0)
else:
    a = np.asarray(Image.open(io.BytesIO(data)).convert('RGB'))
    print(int((a.max(axis=2) > ${1:-120}).sum()), a.shape[0] * a.shape[1])
"
}

# Waits until the picture has held still for three seconds (the start pose
# glides in over the first frames; a loaded machine draws one a second), at
# most about three minutes. Leaves the picture's digest in $still and its
# bright pixels in $settled, the pixels read in $area.
wait_until_settled() {
  still=$(picture_digest)
  _same=0
  _tries=0
  while [ $_same -lt 15 ] && [ $_tries -lt 900 ] && window_alive; do
    sleep 0.2
    _now=$(picture_digest)
    if [ "$_now" = "$still" ]; then
      _same=$((_same + 1))
    else
      _same=0
      still=$_now
    fi
    _tries=$((_tries + 1))
  done
  set -- $(bright_pixels "$1")
  settled=$1
  area=$2
}

# Waits (at most about two minutes, or $2 reads) until the picture is no
# longer the one with digest $1; true when it changed.
wait_until_changed() {
  _tries=0
  while [ $_tries -lt "${2:-600}" ]; do
    window_alive || return 1
    [ "$(picture_digest)" != "$1" ] && return 0
    _tries=$((_tries + 1))
    sleep 0.2
  done
  return 1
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
