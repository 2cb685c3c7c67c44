#!/usr/bin/env bash
# run-wayland-tests.sh BUILD_DIR: the Wayland tests that need a compositor and the screen-shot
# portal, on a headless sway, then on a headless GNOME Shell when it and its portal back end are
# installed, each in a D-Bus session of its own. As root, they run as the plain user trelvo-ci
# (made when missing), from copies of the test programs, so that the build folder need not be
# readable by that user. The area shot runs on sway once more with a stand-in portal, which tells
# whether the request was the interactive one and answers as each case says.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:?usage: run-wayland-tests.sh BUILD_DIR}" && pwd)

for tool in sway swaymsg pipewire grim wl-paste wtype dbus-run-session dbus-update-activation-environment; do
  command -v "$tool" >/dev/null || { echo "run-wayland-tests.sh: $tool is missing (see scripts/install-deps.sh)" >&2; exit 1; }
done
for portal in xdg-desktop-portal xdg-desktop-portal-wlr xdg-desktop-portal-gtk; do
  [ -x "/usr/libexec/$portal" ] || { echo "run-wayland-tests.sh: $portal is missing" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/trelvo-wayland.XXXXXX")
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"
cp "$build/tests/wayland_capture_tests" "$build/tests/trelvo-colour-window" "$here/sway-session.sh" \
  "$here/gnome-session.sh" "$build/tests/wayland_area_tests" "$build/tests/trelvo-fake-portal" "$work/"
cp "$here/sway-headless.conf" "$work/sway.conf"
mkdir "$work/home" "$work/tmp"
as_user=()
if [ "$(id -u)" = 0 ]; then
  user=trelvo-ci
  id -u "$user" >/dev/null 2>&1 || useradd --system --no-create-home --shell /usr/sbin/nologin "$user"
  chown -R "$user" "$work"
  as_user=(runuser -u "$user" --)
fi

session() { # session script, test program, test filter, then NAME=VALUE for the session
  echo "-- $3"
  "${as_user[@]}" env -i PATH=/usr/local/bin:/usr/bin:/bin LANG=C.UTF-8 HOME="$work/home" \
    TMPDIR="$work/tmp" TRELVO_COLOUR_WINDOW="$work/trelvo-colour-window" "${@:4}" \
    timeout 360 dbus-run-session -- sh "$work/$1" "$work" "$work/$2" --gtest_filter="$3"
}

session sway-session.sh wayland_capture_tests 'CaptureOnSway.*'
session sway-session.sh wayland_area_tests 'AreaThroughPortal.*' TRELVO_PORTAL=standin \
  TRELVO_FAKE_PORTAL="$work/trelvo-fake-portal"
if command -v gnome-shell >/dev/null && [ -x /usr/libexec/xdg-desktop-portal-gnome ]; then
  # A session whose portal did not start (status 75) is tried once more; a failed test is not.
  status=0
  session gnome-session.sh wayland_capture_tests 'CaptureOnGnome.*' || status=$?
  if [ "$status" = 75 ]; then
    echo "run-wayland-tests.sh: GNOME's screen-shot portal did not start; a new session once more"
    status=0
    session gnome-session.sh wayland_capture_tests 'CaptureOnGnome.*' || status=$?
  fi
  [ "$status" = 0 ] || exit "$status"
else
  echo "run-wayland-tests.sh: no gnome-shell or xdg-desktop-portal-gnome: GNOME not tested"
fi
