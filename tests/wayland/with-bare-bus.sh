#!/usr/bin/env bash
# with-bare-bus.sh COMMAND...: runs COMMAND on a private session bus that can start no service,
# so that no screen-shot portal answers, and removes the bus afterwards.
set -euo pipefail
command -v dbus-daemon >/dev/null || { echo "with-bare-bus.sh: dbus-daemon is missing (Debian: dbus)" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/bare-bus.XXXXXX")
bus_pid=
cleanup() {
  [ -n "$bus_pid" ] && kill "$bus_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

mkdir "$work/services"
cat >"$work/bus.conf" <<EOF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=$work/bus</listen>
  <auth>EXTERNAL</auth>
  <servicedir>$work/services</servicedir>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
EOF
dbus-daemon --config-file="$work/bus.conf" --nofork --print-address=3 3>"$work/address" 2>"$work/bus.log" &
bus_pid=$!
for _ in $(seq 100); do
  [ -s "$work/address" ] && break
  sleep 0.05
done
[ -s "$work/address" ] || { echo "with-bare-bus.sh: dbus-daemon did not start" >&2; exit 1; }
DBUS_SESSION_BUS_ADDRESS=$(head -1 "$work/address")
export DBUS_SESSION_BUS_ADDRESS
"$@"
