#!/usr/bin/env bash
# run-drop.sh [CORPUS_DIR]
#
# Times a drop of the corpus folder onto the dialog (drop_bench: the dialog's own batch path, on
# the offscreen platform, with the dialog's default settings: scale 1/2, quality 60, colour on)
# against, in the same rounds:
#   floor     one `djpeg -scale 1/2 -dct fast -nosmooth | cjpeg -quality 60` pipe per photo, one
#             after the other, as run-peers.sh runs it
#   shrink-j1 trelvo-shrink --color -j1 with the same settings
#   shrink-jN the same with one job per core, as the dialog runs its batch: what the dialog adds
# RUNS rounds after one warm-up round, the order rotated each round. Each ratio is the median of
# the per-round ratios, so that a change of the machine's load during the run moves both sides.
# The drop's time runs from the drop event to the output folder being presented (the process's
# start-up is left out; its whole wall time is printed beside it). Also prints the longest gap
# between two ticks of a 5 ms timer on the dialog's thread during each drop, and compares the
# drop's outputs with trelvo-shrink's byte for byte.
#
# Environment:
#   CORPUS   corpus folder when no argument is given, default <repo>/../corpus
#   BUILD    build folder holding bench/drop_bench and tools/trelvo-shrink, default <repo>/build-bench
#   RESULTS  where outputs are kept for inspection, default /tmp/trelvo-drop
#   RUNS     timed rounds, default 7
set -euo pipefail

HERE=$(cd "$(dirname "$0")" && pwd)
REPO=$(cd "$HERE/.." && pwd)
BUILD=${BUILD:-$REPO/build-bench}
CORPUS=${1:-${CORPUS:-$REPO/../corpus}}
RESULTS=${RESULTS:-/tmp/trelvo-drop}
RUNS=${RUNS:-7}

for t in djpeg cjpeg python3; do
  command -v "$t" >/dev/null || { echo "missing tool: $t (Debian: libjpeg-turbo-progs python3)" >&2; exit 1; }
done
for binary in "$BUILD/bench/drop_bench" "$BUILD/tools/trelvo-shrink"; do
  [ -x "$binary" ] || {
    echo "missing $binary; build it first:" >&2
    echo "  cmake -S $REPO -B $BUILD -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF" >&2
    echo "  cmake --build $BUILD -j2 --target drop_bench trelvo-shrink" >&2
    exit 1
  }
done
[ -d "$CORPUS" ] || { echo "no corpus folder $CORPUS (make it with make-corpus.sh)" >&2; exit 1; }
mkdir -p "$RESULTS"
CORPUS=$(cd "$CORPUS" && pwd)
RESULTS=$(cd "$RESULTS" && pwd)
# A dropped folder whose path holds "jpg" is taken for a photo, by the dialog and the tool alike.
for dir in "$CORPUS" "$RESULTS"; do
  case ${dir,,} in
    *jpg*) echo "$dir: a folder whose path contains \"jpg\" would be taken for a photo; choose another" >&2; exit 1 ;;
  esac
done

exec python3 - "$CORPUS" "$RESULTS" "$BUILD" "$RUNS" <<'PY'
import glob, os, re, shlex, statistics, subprocess, sys, time
corpus, results, build, runs = sys.argv[1:]
runs = int(runs)
denom, quality = 2, 60  # the dialog's defaults
photos = sorted(glob.glob(os.path.join(corpus, "*.jpg")))
drop_bench = os.path.join(build, "bench", "drop_bench")
tool = os.path.join(build, "tools", "trelvo-shrink")

# No stored settings of the user's may steer the tool or the dialog.
home = os.path.join(results, "home")
os.makedirs(home, exist_ok=True)
env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=os.path.join(home, "config"),
           QT_QPA_PLATFORM="offscreen")

def floor_cmd(out):
    return "; ".join(
        "djpeg -scale 1/%d -dct fast -nosmooth %s | cjpeg -quality %d > %s" % (
            denom, shlex.quote(p), quality,
            shlex.quote(os.path.join(out, os.path.splitext(os.path.basename(p))[0] + "s.jpg")))
        for p in photos)

def shrink_cmd(jobs):
    return lambda out: "%s --quiet --color -j%d -d %d -q %d -o %s %s" % (
        shlex.quote(tool), jobs, denom, quality, shlex.quote(out), shlex.quote(corpus))

def drop_cmd(out):
    return "%s --folder=%s --out=%s" % (shlex.quote(drop_bench), shlex.quote(corpus), shlex.quote(out))

cores = os.cpu_count()
# shrink-jN: the batch with the dialog's number of jobs (one per core), without the dialog.
cases = [("floor", floor_cmd), ("shrink-j1", shrink_cmd(1)), ("shrink-jN", shrink_cmd(cores)),
         ("drop", drop_cmd)]
wall = {name: [] for name, _ in cases}
cpu = {name: [] for name, _ in cases}
process_wall = []
gaps = []
load_start = os.getloadavg()
for round_ in range(runs + 1):
    order = cases[round_ % len(cases):] + cases[:round_ % len(cases)]
    for name, make in order:
        out = os.path.join(results, name)
        subprocess.run(["rm", "-rf", out], check=True)
        os.makedirs(out)
        start = time.monotonic()
        proc = subprocess.Popen(["sh", "-c", make(out)], env=env, stdout=subprocess.PIPE, text=True)
        stdout = proc.stdout.read()
        _, status, usage = os.wait4(proc.pid, 0)
        elapsed = time.monotonic() - start
        if status != 0:
            sys.stdout.write(stdout)
            sys.exit("%s failed: %s" % (name, make(out)))
        if name == "drop":
            m = re.search(r"wall_ms=([\d.]+) cpu_ms=([\d.]+) max_gap_ms=([\d.]+)", stdout)
            if not m:
                sys.exit("drop_bench printed no figures: " + stdout)
            figure, cpu_s, gap = float(m.group(1)) / 1000, float(m.group(2)) / 1000, float(m.group(3))
        else:
            figure, cpu_s = elapsed, usage.ru_utime + usage.ru_stime
        if round_ > 0:
            wall[name].append(figure)
            cpu[name].append(cpu_s)
            if name == "drop":
                process_wall.append(elapsed)
                gaps.append(gap)
load_end = os.getloadavg()

def ratio(a, b, figures=wall):
    return statistics.median(x / y for x, y in zip(figures[a], figures[b]))

print("%d cores; corpus %s (%d photos); scale 1/%d, quality %d, colour on; %d rounds after one warm-up"
      % (cores, corpus, len(photos), denom, quality, runs))
print("load average at start %.2f %.2f %.2f, at end %.2f %.2f %.2f" % (load_start + load_end))
print("%-10s %9s %9s %9s %9s" % ("run", "wall s", "CPU s", "x floor", "x CPU"))
for name, _ in cases:
    print("%-10s %9.3f %9.3f %8.2fx %8.2fx" % (name, statistics.median(wall[name]),
        statistics.median(cpu[name]), ratio(name, "floor"), ratio(name, "floor", cpu)))
print("(drop: from the drop event to the folder shown; the process with its start-up took %.3f s)"
      % statistics.median(process_wall))
drop_floor = ratio("drop", "floor")
print("drop / floor      %.2fx   target <= 0.75x: %s" % (drop_floor, "met" if drop_floor <= 0.75 else "MISSED"))
print("drop / shrink-j1  %.2fx" % ratio("drop", "shrink-j1"))
print("drop / shrink-jN  %.2fx" % ratio("drop", "shrink-jN"))
print("longest event-loop gap during a drop: median %.1f ms, worst %.1f ms   target < 100 ms: %s" % (
    statistics.median(gaps), max(gaps), "met" if max(gaps) < 100 else "MISSED"))
print("per-round drop/floor: " + " ".join("%.2f" % (d / f) for d, f in zip(wall["drop"], wall["floor"])))
print("per-round gaps ms: " + " ".join("%.1f" % g for g in gaps))

same = 0
for p in photos:
    base = os.path.splitext(os.path.basename(p))[0] + "s.jpg"
    try:
        same += open(os.path.join(results, "drop", base), "rb").read() == \
            open(os.path.join(results, "shrink-j1", base), "rb").read()
    except OSError:
        pass
print("drop outputs vs trelvo-shrink -j1 outputs: %d of %d identical" % (same, len(photos)))
sys.exit(0 if same == len(photos) else 1)
PY
