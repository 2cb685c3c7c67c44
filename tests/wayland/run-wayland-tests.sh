#!/usr/bin/env bash
# run-wayland-tests.sh BUILD_DIR: the Wayland tests that need a compositor and the screen-shot
# portal, on a headless sway in a D-Bus session of its own. As root, they run as the plain user
# trelvo-ci (made when missing), from copies of the test programs, so that the build folder
# need not be readable by that user.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:?usage: run-wayland-tests.sh BUILD_DIR}" && pwd)

for tool in sway swaymsg pipewire grim dbus-run-session dbus-update-activation-environment; do
  command -v "$tool" >/dev/null || { echo "run-wayland-tests.sh: $tool is missing (see scripts/install-deps.sh)" >&2; exit 1; }
done
for portal in xdg-desktop-portal xdg-desktop-portal-wlr xdg-desktop-portal-gtk; do
  [ -x "/usr/libexec/$portal" ] || { echo "run-wayland-tests.sh: $portal is missing" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/trelvo-wayland.XXXXXX")
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"
cp "$build/tests/sway_tests" "$build/tests/trelvo-colour-window" "$here/sway-session.sh" "$work/"
cp "$here/sway-headless.conf" "$work/sway.conf"
mkdir "$work/home"

run=(env -i PATH=/usr/local/bin:/usr/bin:/bin LANG=C.UTF-8 HOME="$work/home" TMPDIR="$work/home"
  TRELVO_COLOUR_WINDOW="$work/trelvo-colour-window"
  ASAN_OPTIONS="${ASAN_OPTIONS:-}" UBSAN_OPTIONS="${UBSAN_OPTIONS:-}" LSAN_OPTIONS="${LSAN_OPTIONS:-}"
  timeout 360 dbus-run-session -- sh "$work/sway-session.sh" "$work" "$work/sway_tests")
if [ "$(id -u)" = 0 ]; then
  user=trelvo-ci
  id -u "$user" >/dev/null 2>&1 || useradd --system --no-create-home --shell /usr/sbin/nologin "$user"
  chown -R "$user" "$work"
  runuser -u "$user" -- "${run[@]}"
else
  "${run[@]}"
fi
