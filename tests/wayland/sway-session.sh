#!/bin/sh
# sway-session.sh WORK COMMAND...: inside dbus-run-session, as a plain user (sway refuses root):
# a headless sway, the session's variables handed to D-Bus activation so that the portal and its
# back ends find the compositor, pipewire (xdg-desktop-portal-wlr exits without it), then COMMAND
# with Qt on Wayland. Every step has a time limit. With TRELVO_PORTAL=standin no portal is
# started: COMMAND brings a stand-in of its own.
set -eu
work=${1:?work dir}
shift
rt=$work/rt
mkdir -p "$rt"
chmod 700 "$rt"
export XDG_RUNTIME_DIR="$rt" WLR_BACKENDS=headless WLR_RENDERER=pixman WLR_LIBINPUT_NO_DEVICES=1 \
  WLR_HEADLESS_OUTPUTS=1
unset DISPLAY WAYLAND_DISPLAY SWAYSOCK

sway -c "$work/sway.conf" >"$work/sway.log" 2>&1 &
sway_pid=$!
pw_pid=
cleanup() {
  [ -n "$pw_pid" ] && kill "$pw_pid" 2>/dev/null || true
  kill "$sway_pid" 2>/dev/null || true
  wait 2>/dev/null || true
}
trap cleanup EXIT

i=0
sock=
while [ $i -lt 200 ]; do
  sock=$(ls "$rt"/sway-ipc.*.sock 2>/dev/null | head -1 || true)
  if [ -n "$sock" ] && timeout 5 swaymsg -s "$sock" -t get_outputs >/dev/null 2>&1; then break; fi
  kill -0 "$sway_pid" 2>/dev/null || { echo "sway-session.sh: sway ended" >&2; cat "$work/sway.log" >&2; exit 1; }
  i=$((i + 1))
  sleep 0.05
done
[ $i -lt 200 ] || { echo "sway-session.sh: sway did not answer" >&2; cat "$work/sway.log" >&2; exit 1; }
WAYLAND_DISPLAY=$(ls "$rt" | grep -E '^wayland-[0-9]+$' | head -1)
export SWAYSOCK="$sock" WAYLAND_DISPLAY XDG_CURRENT_DESKTOP=sway
timeout 10 dbus-update-activation-environment WAYLAND_DISPLAY XDG_RUNTIME_DIR XDG_CURRENT_DESKTOP

if [ "${TRELVO_PORTAL:-}" != standin ]; then
  pipewire >"$work/pipewire.log" 2>&1 &
  pw_pid=$!
  # The portal and its back ends start on the first call: once here, with a clear failure when
  # the screen-shot interface is missing, rather than inside the first test's time limit.
  timeout 60 gdbus call --session -d org.freedesktop.portal.Desktop -o /org/freedesktop/portal/desktop \
    -m org.freedesktop.DBus.Properties.Get org.freedesktop.portal.Screenshot version >/dev/null
fi

QT_QPA_PLATFORM=wayland timeout 300 "$@"
