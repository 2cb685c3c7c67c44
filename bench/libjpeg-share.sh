#!/usr/bin/env bash
# libjpeg-share.sh CORPUS_DIR [trelvo-shrink options...]
#
# Profiles one run of trelvo-shrink over CORPUS_DIR (by default `-j 1` at the defaults: --color
# -d 2 -q 60) with `perf record -e cpu-clock -g` and prints libjpeg's share of the samples: those
# whose own code is in libjpeg (the decoder and the encoder themselves), and those with libjpeg
# anywhere on their call chain (what libjpeg asks of libc and the kernel on top: memset of its
# blocks, its reads and writes). Then the shares of the other objects and the top symbols outside
# libjpeg, which is where the product's own cost shows.
#
# Hardware counters are not needed (cpu-clock is a software event), so this works in a virtual
# machine. perf may need `sysctl kernel.perf_event_paranoid=1` (or lower) for kernel samples.
#
# Environment:
#   BUILD    build folder holding tools/trelvo-shrink, default <repo>/build
#   PERFDATA where the profile is kept, default a temporary file (removed at the end)
#   FREQ     samples per second, default 4000
set -euo pipefail

HERE=$(cd "$(dirname "$0")" && pwd)
REPO=$(cd "$HERE/.." && pwd)
BUILD=${BUILD:-$REPO/build}
CORPUS=${1:?usage: $0 CORPUS_DIR [trelvo-shrink options...]}
shift
TOOL=$BUILD/tools/trelvo-shrink
FREQ=${FREQ:-4000}
for t in perf python3; do
  command -v "$t" >/dev/null || { echo "missing tool: $t (Debian: linux-perf python3)" >&2; exit 1; }
done
[ -x "$TOOL" ] || { echo "missing $TOOL; build it first" >&2; exit 1; }
[ $# -gt 0 ] || set -- -j 1 --color -d 2 -q 60

work=$(mktemp -d "${TMPDIR:-/tmp}/trelvo-share.XXXXXX")
trap 'rm -rf "$work"' EXIT
data=${PERFDATA:-$work/perf.data}
mkdir -p "$work/home" "$work/out"

# A warm-up run for the file cache, then the profiled one; no stored settings of the user's.
run() { HOME="$work/home" XDG_CONFIG_HOME="$work/home/config" "$@"; }
run "$TOOL" --quiet "$@" -o "$work/out" "$CORPUS" >/dev/null
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
run perf record -q -e cpu-clock -F "$FREQ" -g -o "$data" -- \
  "$TOOL" --quiet "$@" -o "$work/out" "$CORPUS" >/dev/null
echo "load average after:  $(cut -d' ' -f1-3 /proc/loadavg)"
echo "command: perf record -e cpu-clock -F $FREQ -g -- $TOOL --quiet $* -o OUT $CORPUS"

# Samples as blocks: a header line, then the call chain from the leaf, each frame ending in
# "(object)". The leaf's object is where the time went.
perf script -i "$data" -F comm,ip,sym,dso 2>/dev/null | python3 -c '
import collections, re, sys
frame = re.compile(r"^\s*[0-9a-f]+\s+(.*?)\s+\((.*)\)\s*$")
total = own = chain = 0
by_object = collections.Counter()
by_symbol = collections.Counter()
kernel = collections.Counter()
sample = []
def is_jpeg(obj):
    return "libjpeg" in obj
def flush():
    global total, own, chain
    frames = [m.groups() for m in map(frame.match, sample) if m]
    sample.clear()
    if not frames:
        return
    total += 1
    sym, obj = frames[0]
    obj = obj.rsplit("/", 1)[-1]
    by_object[obj] += 1
    if obj.startswith("[kernel"):
        names = [f for f, _ in frames]
        kind = ("page faults" if any("exc_page_fault" in f for f in names)
                else "system calls" if any("do_syscall_64" in f for f in names)
                else "other")
        kernel[kind] += 1
    if is_jpeg(obj):
        own += 1
    else:
        by_symbol["%s (%s)" % (sym.split("+")[0], obj)] += 1
    if any(is_jpeg(o) for _, o in frames):
        chain += 1
for line in sys.stdin:
    if line.strip():
        sample.append(line)
    else:
        flush()
flush()
if total == 0:
    sys.exit("no samples")
print("samples: %d" % total)
print("libjpeg share, own code:           %5.1f %%" % (100.0 * own / total))
print("libjpeg share, with what it calls: %5.1f %%" % (100.0 * chain / total))
print("by object:")
for obj, n in by_object.most_common(8):
    print("  %5.1f %%  %s" % (100.0 * n / total, obj))
print("kernel samples by entry:")
for kind, n in kernel.most_common():
    print("  %5.1f %%  %s" % (100.0 * n / total, kind))
print("top symbols outside libjpeg:")
for sym, n in by_symbol.most_common(12):
    print("  %5.1f %%  %s" % (100.0 * n / total, sym))
'
