#!/usr/bin/env bash
# compare-builds.sh OLD_TOOL NEW_TOOL CORPUS_DIR [trelvo-shrink options...]
#
# Times two builds of trelvo-shrink on the same batch, interleaved round by round (RUNS rounds,
# default 5, after one warm-up), and prints the median of the per-round ratios NEW/OLD of the
# wall time. For the cost of a change: build the commit before it into another folder, e.g.
#   git worktree add ../before HEAD~1 && cmake -S ../before -B ../before/build -G Ninja \
#     -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF && cmake --build ../before/build -j2 \
#     --target trelvo-shrink
#   bench/compare-builds.sh ../before/build/tools/trelvo-shrink build-bench/tools/trelvo-shrink \
#     ../corpus -j 1
set -euo pipefail
old=${1:?usage: $0 OLD_TOOL NEW_TOOL CORPUS_DIR [options...]}
new=${2:?}
corpus=${3:?}
shift 3
runs=${RUNS:-5}
work=$(mktemp -d "${TMPDIR:-/tmp}/trelvo-compare.XXXXXX")
trap 'rm -rf "$work"' EXIT

run() { # tool, options...
  local tool=$1 start end
  shift
  rm -rf "$work/out"
  start=$(date +%s.%N)
  HOME="$work" XDG_CONFIG_HOME="$work/config" "$tool" --quiet "$@" -o "$work/out" "$corpus" >/dev/null
  end=$(date +%s.%N)
  echo "$end - $start" | bc
}

ratios=()
for round in $(seq 0 "$runs"); do
  a=$(run "$old" "$@")
  b=$(run "$new" "$@")
  [ "$round" = 0 ] && continue # warm-up: file cache
  ratios+=("$(echo "scale=4; $b / $a" | bc)")
  printf 'round %d: old %.2f s, new %.2f s\n' "$round" "$a" "$b"
done
printf '%s\n' "${ratios[@]}" | sort -n | awk '{ r[NR] = $1 } END { printf "new/old median %.3fx over %d rounds\n", r[int((NR + 1) / 2)], NR }'
