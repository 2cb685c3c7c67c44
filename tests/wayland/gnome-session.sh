#!/bin/sh
# gnome-session.sh WORK COMMAND...: inside dbus-run-session, as a plain user: a headless GNOME
# Shell, then COMMAND with Qt on Wayland. The Shell needs a system bus: a private stand-in here,
# so that the machine's is not touched. The portal asks the user before an unsandboxed program's
# first screen shot; a permission-store entry answers for the user. Every step has a time limit.
set -eu
work=${1:?work dir}
shift
# A folder of its own for each session: a socket left by an earlier one must not pass for ready.
rt=$(mktemp -d "$work/rt-gnome.XXXXXX")
unset DISPLAY SWAYSOCK
export XDG_RUNTIME_DIR="$rt" XDG_CURRENT_DESKTOP=GNOME XDG_SESSION_TYPE=wayland \
  WAYLAND_DISPLAY=wl-gnome DBUS_SYSTEM_BUS_ADDRESS="unix:path=$rt/system-bus"

dbus-daemon --session --nofork --address="$DBUS_SYSTEM_BUS_ADDRESS" >"$work/system-bus.log" 2>&1 &
bus_pid=$!
shell_pid=
cleanup() {
  pids="$shell_pid $bus_pid"
  # shellcheck disable=SC2086 # a list of pids
  kill $pids 2>/dev/null || true
  # A Shell stuck in its start-up (a portal back end that never answered) may never act on TERM:
  # it is killed after 5 s, so that the caller sees this session's status, not its own time limit.
  (i=0; while [ $i -lt 50 ]; do sleep 0.1; i=$((i + 1)); done; kill -9 $pids 2>/dev/null) &
  watchdog=$!
  # shellcheck disable=SC2086
  wait $pids 2>/dev/null || true
  kill "$watchdog" 2>/dev/null || true
}
trap cleanup EXIT
timeout 10 dbus-update-activation-environment XDG_RUNTIME_DIR XDG_CURRENT_DESKTOP \
  XDG_SESSION_TYPE WAYLAND_DISPLAY DBUS_SYSTEM_BUS_ADDRESS

gnome-shell --headless --wayland --virtual-monitor 1280x720 --wayland-display="$WAYLAND_DISPLAY" \
  >"$work/gnome-shell.log" 2>&1 &
shell_pid=$!
i=0
until [ -S "$rt/$WAYLAND_DISPLAY" ]; do
  kill -0 "$shell_pid" 2>/dev/null || { echo "gnome-session.sh: gnome-shell ended" >&2; cat "$work/gnome-shell.log" >&2; exit 1; }
  i=$((i + 1))
  [ $i -lt 300 ] || { echo "gnome-session.sh: gnome-shell made no socket" >&2; exit 1; }
  sleep 0.1
done
timeout 20 gdbus call --session -d org.freedesktop.impl.portal.PermissionStore \
  -o /org/freedesktop/impl/portal/PermissionStore \
  -m org.freedesktop.impl.portal.PermissionStore.SetPermission screenshot true screenshot '' "['yes']" \
  >/dev/null
# The portal and its back ends start on the first call: once here, with a clear failure when the
# screen-shot interface is missing, rather than inside the first test's time limit. On a loaded
# machine GNOME's back end now and then never answers its activation; that is said with status
# 75, so that the caller can tell a session that did not start from a test that failed.
if ! timeout 60 gdbus call --session -d org.freedesktop.portal.Desktop \
  -o /org/freedesktop/portal/desktop \
  -m org.freedesktop.DBus.Properties.Get org.freedesktop.portal.Screenshot version >/dev/null; then
  echo "gnome-session.sh: the screen-shot portal did not start" >&2
  exit 75
fi

QT_QPA_PLATFORM=wayland timeout 300 "$@"
