#!/usr/bin/env bash
# giant-batch-memory.sh TRELVO_SHRINK [WORKDIR]
#
# Peak memory of a batch of four 268-megapixel progressive photos (16384 x 16384, about 1.5 MB
# each) at -j 1, 2 and 4: the batch's memory budget must keep it from growing with the number of
# jobs. Needs cjpeg (libjpeg-turbo-progs) and GNU time. Prints the peak resident set per -j and
# its ratio to -j 1, with the default budget and with a budget too large to bind (as before the
# budget existed).
set -euo pipefail
shrink=${1:?usage: $0 path/to/trelvo-shrink [workdir]}
work=${2:-$(mktemp -d "${TMPDIR:-/tmp}/trelvo-giants.XXXXXX")}
mkdir -p "$work/in"
if [ ! -s "$work/in/g4.jpg" ]; then
  # A smooth gradient: cheap to store, and every scan still costs the decoder the whole frame.
  python3 - "$work/giant.ppm" <<'PY'
import sys
w = h = 16384
row = bytes((x * 255 // (w - 1)) for x in range(w) for _ in range(3))
with open(sys.argv[1], "wb") as f:
    f.write(b"P6\n%d %d\n255\n" % (w, h))
    for y in range(h):
        f.write(row)
PY
  cjpeg -progressive -quality 90 "$work/giant.ppm" >"$work/in/g1.jpg"
  rm "$work/giant.ppm"
  for n in 2 3 4; do cp "$work/in/g1.jpg" "$work/in/g$n.jpg"; done
fi
ls -l "$work/in"
for budget in default 64G; do
  first=
  limit=()
  [ "$budget" = default ] || limit=(--memory-limit "$budget")
  for jobs in 1 2 4; do
    rm -rf "$work/out"
    peak=$(HOME="$work" XDG_CONFIG_HOME="$work/config" /usr/bin/time -f '%M' \
      "$shrink" --quiet -j "$jobs" "${limit[@]}" -o "$work/out" "$work"/in/g*.jpg 2>&1 >/dev/null \
      | tail -n 1)
    [ "$(ls "$work/out" | wc -l)" = 4 ] || { echo "not all four written" >&2; exit 1; }
    [ -n "$first" ] || first=$peak
    awk -v b="$budget" -v j="$jobs" -v p="$peak" -v f="$first" \
      'BEGIN { printf "budget %s, -j %d: peak %.0f MiB, %.2fx of -j 1\n", b, j, p / 1024, p / f }'
  done
done
