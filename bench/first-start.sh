#!/usr/bin/env bash
# first-start.sh [COMMIT] [REPO]: the first start of a fresh clone, as a new user meets it. Clones
# REPO (default: this repository) at COMMIT (default: HEAD) into a temporary folder, runs its
# scripts/run.sh on a private Xvfb with openbox, and prints the seconds from the start of run.sh
# until the Trelvo dialog is on the screen. The packages must be installed already: the time is
# that of configuring and compiling. Run it on an otherwise idle machine, and compare two commits
# by running both in a row.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
commit=${1:-HEAD}
repo=${2:-$here}

work=$(mktemp -d "${TMPDIR:-/tmp}/first-start.XXXXXX")
trap 'rm -rf "$work"' EXIT
git clone -q "$repo" "$work/clone"
git -C "$work/clone" checkout -q "$commit"

# Runs on the private display: starts run.sh and waits for a mapped window named Trelvo.
cat >"$work/measure.sh" <<'EOF'
#!/usr/bin/env bash
set -uo pipefail
cd "$1"
export XDG_CONFIG_HOME="$2/config" HOME="$2/home"
mkdir -p "$HOME"
start=$(date +%s.%N)
setsid scripts/run.sh >"$2/run.log" 2>&1 &
pid=$!
shown=
while kill -0 "$pid" 2>/dev/null; do
  # Not `xwininfo | grep -q`: under pipefail, grep leaving early makes xwininfo die of SIGPIPE
  # and the pipeline fail although the window was found.
  tree=$(xwininfo -root -tree 2>/dev/null || true)
  if [[ $tree == *'"Trelvo"'* ]]; then
    shown=$(date +%s.%N)
    break
  fi
  sleep 0.2
done
kill -- -"$pid" 2>/dev/null
wait "$pid" 2>/dev/null
if [ -z "$shown" ]; then
  echo "first-start.sh: the dialog never showed; run.sh said:" >&2
  tail -n 30 "$2/run.log" >&2
  exit 1
fi
echo "$shown - $start" | bc
EOF
chmod +x "$work/measure.sh"
load_before=$(cut -d' ' -f1 /proc/loadavg)
seconds=$("$here/tests/x11/with-x11.sh" "$work/measure.sh" "$work/clone" "$work")
echo "first start of $(git -C "$work/clone" rev-parse --short HEAD): ${seconds} s (1-minute load average before ${load_before}, after $(cut -d' ' -f1 /proc/loadavg))"
