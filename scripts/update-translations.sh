#!/usr/bin/env bash
# update-translations.sh [--check] [LUPDATE]: brings translations/*.ts up to date with the texts
# in src/ and tools/ (new texts come in unfinished, texts gone from the code go). Then write the
# English of each new text into translations/trelvo_en.ts (Qt Linguist, or by hand: the
# <translation> element, without type="unfinished").
# --check changes nothing: it fails when a catalogue is not what lupdate makes of the code (a text
# missing or gone) or holds a text without a finished translation. LUPDATE: Qt 6's lupdate.
set -euo pipefail
cd "$(dirname "$0")/.."
check=0
if [ "${1:-}" = --check ]; then
  check=1
  shift
fi
lupdate=${1:-$(command -v lupdate6 || command -v lupdate || echo /usr/lib/qt6/bin/lupdate)}
# No line numbers: a catalogue that changes with every edit of the code says nothing in a review.
options=(-locations none -no-obsolete -source-language ja -tr-function-alias translate+=Translate)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
for ts in translations/trelvo_*.ts; do
  language=$(basename "$ts" .ts)
  language=${language#trelvo_}
  target=$ts
  if [ "$check" = 1 ]; then
    target=$work/$(basename "$ts")
    cp "$ts" "$target"
  fi
  "$lupdate" "${options[@]}" -target-language "$language" src tools -ts "$target" >/dev/null
  if [ "$check" = 1 ]; then
    if ! diff -u "$ts" "$target" >&2; then
      echo "update-translations.sh: $ts is stale: run scripts/update-translations.sh and translate the new texts" >&2
      failed=1
    fi
  fi
  unfinished=$(grep -c 'type="unfinished"' "$target" || true)
  if [ "$unfinished" != 0 ]; then
    echo "update-translations.sh: $ts: $unfinished text(s) without a finished translation" >&2
    failed=1
  fi
done
exit "$failed"
