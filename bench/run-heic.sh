#!/usr/bin/env bash
# run-heic.sh HEIC_DIR: the HEIC photos of make-heic.sh shrunk one by one, per size (12mp-*,
# 48mp-*), by trelvo-shrink (one job, 1/2, quality 60), by heif-convert (its only mode: the whole
# picture into a JPEG, quality 60) and by vipsthumbnail (to the same half size, quality 60). Each
# tool runs once per photo, as a drop or a script would run it; RUNS rounds (default 5) after a
# warm-up round, the tools in turn within a round. Prints the median of the per-round ratios of
# each peer to trelvo-shrink (wall and CPU time, children included), and the peak resident memory
# (VmHWM as GNU time reports it) of each tool on the first 48 MP photo. Environment: BUILD (default
# build), RUNS.
set -euo pipefail
heic=${1:?usage: run-heic.sh HEIC_DIR}
build=${BUILD:-build}
runs=${RUNS:-5}
ours=$build/tools/trelvo-shrink
work=$(mktemp -d "${TMPDIR:-/tmp}/trelvo-run-heic.XXXXXX")
trap 'rm -rf "$work"' EXIT
echo "load average at the start: $(cut -d' ' -f1-3 /proc/loadavg)"

half() { # file: the half size vipsthumbnail is asked for, rounded up as trelvo-shrink rounds
  local size
  size=$(heif-info "$1" | sed -n 's/.*image: \([0-9]*\)x\([0-9]*\).*/\1 \2/p' | head -n 1)
  set -- $size
  echo "$(( ($1 + 1) / 2 ))x$(( ($2 + 1) / 2 ))"
}

tool() { # name file: one photo through one tool
  case $1 in
    trelvo-shrink) HOME="$work" XDG_CONFIG_HOME="$work/config" "$ours" --quiet -j 1 -d 2 -q 60 -o "$work/out" "$2" ;;
    heif-convert) heif-convert -q 60 "$2" "$work/out/convert.jpg" >/dev/null ;;
    vipsthumbnail) vipsthumbnail "$2" -s "$(half "$2")" -o "$work/out/%s-vips.jpg[Q=60]" ;;
  esac
}

times() { # name files...: wall and CPU seconds of the tool over the files
  local name=$1 wall=0 cpu=0 line
  shift
  for file in "$@"; do
    line=$( { /usr/bin/time -f '%e %U %S' bash -c "$(declare -f tool half); ours='$ours' work='$work'; tool $name '$file'" ; } 2>&1 >/dev/null | tail -n 1)
    set -- $line
    wall=$(echo "$wall + $1" | bc)
    cpu=$(echo "$cpu + $2 + $3" | bc)
  done
  echo "$wall $cpu"
}

mkdir -p "$work/out"
for group in 12mp 48mp; do
  files=("$heic"/$group-*.heic)
  [ -e "${files[0]}" ] || continue
  declare -A wallRatios=() cpuRatios=()
  for round in $(seq 0 "$runs"); do
    read -r ourWall ourCpu < <(times trelvo-shrink "${files[@]}")
    for peer in heif-convert vipsthumbnail; do
      read -r wall cpu < <(times "$peer" "${files[@]}")
      [ "$round" = 0 ] && continue
      wallRatios[$peer]+="$(echo "scale=4; $wall / $ourWall" | bc) "
      cpuRatios[$peer]+="$(echo "scale=4; $cpu / $ourCpu" | bc) "
    done
    [ "$round" = 0 ] || printf '%s round %d: trelvo-shrink %.2f s wall, %.2f s CPU for %d photos\n' \
      "$group" "$round" "$ourWall" "$ourCpu" "${#files[@]}"
  done
  for peer in heif-convert vipsthumbnail; do
    median() { tr ' ' '\n' | grep -v '^$' | sort -n | awk '{ r[NR] = $1 } END { printf "%.2fx", r[int((NR + 1) / 2)] }'; }
    echo "$group: $peer / trelvo-shrink: wall $(echo "${wallRatios[$peer]}" | median), CPU $(echo "${cpuRatios[$peer]}" | median) (median of $runs rounds; above 1: trelvo-shrink is faster)"
  done
  unset wallRatios cpuRatios
done

big=("$heic"/48mp-*.heic)
if [ -e "${big[0]}" ]; then
  for name in trelvo-shrink heif-convert vipsthumbnail; do
    kib=$( { /usr/bin/time -f '%M' bash -c "$(declare -f tool half); ours='$ours' work='$work'; tool $name '${big[0]}'" ; } 2>&1 >/dev/null | tail -n 1)
    echo "peak memory, $(basename "${big[0]}"): $name $((kib / 1024)) MiB"
  done
fi
echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
