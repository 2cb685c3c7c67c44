#!/usr/bin/env bash
# install-deps.sh [--run | --package]: installs the Debian 12 packages that Trelvo needs, skipping
# those present. --run: only what building and starting the programs needs (scripts/run.sh);
# --package: that and what building and checking the Debian package needs (scripts/package.sh);
# no argument: everything, the tests included (scripts/test.sh).
set -euo pipefail

# The build turns the catalogues into .qm files with Qt's lrelease (qt6-l10n-tools; its CMake
# functions come with qt6-tools-dev). qt6-translations-l10n is Qt's own texts in the desktop's
# language, for running only.
run=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev qt6-tools-dev qt6-l10n-tools libjpeg62-turbo-dev liblcms2-dev libheif-dev
  fonts-ipafont-gothic qt6-translations-l10n xdg-utils
)
package=(dpkg-dev lintian desktop-file-utils appstream man-db)
tests=(
  clang-format libgtest-dev libgmock-dev libbenchmark-dev
  # the HEIC fixtures are encoded with libheif's x265 encoder; the HEIC benchmark's peers
  libx265-199 libheif-examples libvips-tools
  xvfb openbox x11-utils pcmanfm xdotool xclip bash-completion
  # the Wayland tests: headless sway and GNOME with the screen-shot portal (tests/wayland)
  sway pipewire grim wl-clipboard wtype dbus dbus-bin libglib2.0-bin qt6-wayland
  xdg-desktop-portal xdg-desktop-portal-wlr xdg-desktop-portal-gtk
  gnome-shell xdg-desktop-portal-gnome
)

case "${1:-}" in
  --run) packages=("${run[@]}") ;;
  --package) packages=("${run[@]}" "${package[@]}") ;;
  "") packages=("${run[@]}" "${package[@]}" "${tests[@]}") ;;
  *) echo "usage: install-deps.sh [--run | --package]" >&2; exit 2 ;;
esac

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=()
[ "$(id -u)" = 0 ] || sudo=(sudo)
echo "Installing: ${missing[*]}"
"${sudo[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
