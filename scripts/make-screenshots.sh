#!/usr/bin/env bash
# make-screenshots.sh: remakes packaging/screenshots/dialog-{en,ja}.png, the dialog as the
# software centres show it (see the metainfo file), from the build in build/, on a private X
# server with a window manager. Needs ImageMagick's import besides what the X11 tests need.
set -euo pipefail
cd "$(dirname "$0")/.."
[ -x build/src/app/trelvo ] || { echo "make-screenshots.sh: build trelvo first" >&2; exit 1; }
command -v import >/dev/null || { echo "make-screenshots.sh: import is missing (Debian: imagemagick)" >&2; exit 1; }

if [ -z "${MAKE_SCREENSHOTS_ON_X:-}" ]; then
  MAKE_SCREENSHOTS_ON_X=1 exec tests/x11/with-x11.sh "$0"
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
shoot() { # language LANG output-folder
  local home=$work/$1
  local config="$home/.config/アプリケーション ウィザードで生成されたローカル アプリケーション"
  mkdir -p "$config"
  printf '[VantrelSettings]\nCompressDenom=2\nCompressRate=70\nCompressPath=%s\n' "$3" >"$config/trelvo.conf"
  HOME=$home LANG=$2 LANGUAGE= LC_ALL= LC_MESSAGES= build/src/app/trelvo 2>/dev/null &
  local pid=$!
  local window
  window=$(xdotool search --sync --onlyvisible --name '^Trelvo$' | head -1)
  sleep 1 # the window manager's frame and the first paint
  import -silent -window "$window" -frame "$work/$1.png"
  kill "$pid"
  wait "$pid" || true
  # Small files: a palette of the colours the dialog uses.
  convert "$work/$1.png" -strip -colors 64 "PNG8:packaging/screenshots/dialog-$1.png"
}
# Output folders with short names, which the program makes; gone again afterwards.
shots=$(mktemp -d /tmp/shots.XXXX)
trap 'rm -rf "$work" "$shots"' EXIT
shoot en en_US.UTF-8 "$shots/Photos/Shrunk"
shoot ja ja_JP.UTF-8 "$shots/写真/縮小画像フォルダ"
ls -l packaging/screenshots
