#!/usr/bin/env bash
# check-package-install.sh --system-wide: installs dist/trelvo_*.deb with apt on this machine,
# checks what a user meets (both programs, the menu entry, icons, manual pages, completion), then
# purges it and checks that none of its files is left. It changes the system: CI runs it on a
# fresh machine; elsewhere, run it only where that is fine.
set -euo pipefail
cd "$(dirname "$0")/.."
[ "${1:-}" = --system-wide ] || { echo "usage: check-package-install.sh --system-wide" >&2; exit 2; }
deb=$(ls "$PWD"/dist/trelvo_*.deb)
sudo=()
[ "$(id -u)" = 0 ] || sudo=(sudo)
! dpkg-query -W trelvo >/dev/null 2>&1 || { echo "check-package-install.sh: trelvo is installed already" >&2; exit 1; }

fail() { echo "check-package-install.sh: $*" >&2; exit 1; }
files=$(dpkg-deb --contents "$deb" | awk '$1 !~ /^d/ {print $6}' | sed 's|^\./|/|')

DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq "$deb" >/dev/null
for file in $files; do
  [ -e "$file" ] || fail "$file is not installed"
done
version=$(dpkg-deb --field "$deb" Version)
[ "$(/usr/bin/trelvo --version)" = "trelvo (Trelvo) $version" ] || fail "trelvo --version"
[ "$(/usr/bin/trelvo-shrink --version)" = "trelvo-shrink (Trelvo) $version" ] || fail "trelvo-shrink --version"
man -w trelvo >/dev/null && man -w trelvo-shrink >/dev/null || fail "a manual page is not found by man"
message=$(env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM= /usr/bin/trelvo 2>&1) && fail "trelvo without a display succeeded"
[[ $message == "trelvo: cannot open the display"* ]] || fail "trelvo without a display said: $message"
completion=$(bash -c 'source /usr/share/bash-completion/bash_completion
  COMP_WORDS=(trelvo-shrink --no-c); COMP_CWORD=1; COMP_LINE="trelvo-shrink --no-c"; COMP_POINT=${#COMP_LINE}
  __load_completion trelvo-shrink && _trelvo_shrink trelvo-shrink --no-c trelvo-shrink; echo "${COMPREPLY[*]}"')
[ "$completion" = --no-color ] || fail "bash completes 'trelvo-shrink --no-c' to '$completion'"

DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get purge -y -qq trelvo >/dev/null
for file in $files; do
  [ ! -e "$file" ] || fail "$file is left after the purge"
done
for dir in /usr/share/doc/trelvo; do
  [ ! -e "$dir" ] || fail "$dir is left after the purge"
done
echo "installed, checked and purged: $deb"
