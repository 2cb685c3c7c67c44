#!/usr/bin/env bash
# make-heic.sh CORPUS_DIR OUT_DIR: writes phone-sized HEIC photos made from the corpus into OUT_DIR
# (created when missing; files already there are kept): three of 12 MP (4000x3000, as phones of
# the last years write) and two of 48 MP (8000x6000, the large sensors' mode), each the corpus
# photo scaled and cropped to fill that size by vips, then encoded by heif-enc (x265, quality 80).
# Needs libvips-tools and libheif-examples. The set is not stored in the repository.
set -euo pipefail
corpus=${1:?usage: make-heic.sh CORPUS_DIR OUT_DIR}
out=${2:?usage: make-heic.sh CORPUS_DIR OUT_DIR}
mkdir -p "$out"
work=$(mktemp -d "${TMPDIR:-/tmp}/trelvo-make-heic.XXXXXX")
trap 'rm -rf "$work"' EXIT

make_one() { # source.jpg width height name
  local target="$out/$4.heic"
  [ -s "$target" ] && return 0
  vips thumbnail "$corpus/$1" "$work/$4.jpg[Q=95]" "$2" --height "$3" --size both --crop centre
  heif-enc -q 80 -o "$target" "$work/$4.jpg" >/dev/null
  echo "make-heic.sh: $target ($2x$3, $(stat -c %s "$target") bytes)"
}
make_one 02-dragonfly.jpg 4000 3000 12mp-dragonfly
make_one 08-sunset.jpg 4000 3000 12mp-sunset
make_one 13-free.jpg 4000 3000 12mp-free
make_one 09-fig.jpg 8000 6000 48mp-fig
make_one 04-kleiber.jpg 8000 6000 48mp-kleiber
