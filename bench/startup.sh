#!/usr/bin/env bash
# Start-up benchmark: time from the start of the process to its first visible window, and from TERM to
# the end of the process, for a minimal Qt Widgets window built in the same tree (the peer) and for the
# program with empty lists and with a year of lists (FileList.cfg of 20,000 files, task.cfg of 2,000
# tasks). Prints medians of RUNS runs and the ratios the aims speak of:
#   empty start <= 1.5 x the minimal window; the large lists add <= 1 s to start and to exit.
# Usage: bench/startup.sh [BUILD_DIR]   (needs zenbrook and bench_minimal_window built:
#   zb-build zenbrook bench_minimal_window). RUNS=5 by default; FILES and TASKS change the large lists.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${1:-build}
[[ "$BUILD" = /* ]] || BUILD="$ROOT/$BUILD"
BIN="$BUILD/bin"
for p in zenbrook bench_minimal_window; do
  [ -x "$BIN/$p" ] || { echo "missing $BIN/$p: build it first (zb-build $p)" >&2; exit 1; }
done
export RUNS=${RUNS:-5} FILES=${FILES:-20000} TASKS=${TASKS:-2000}
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen} SDL_AUDIODRIVER=${SDL_AUDIODRIVER:-dummy}
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT

exec python3 - "$BIN" "$WORK" <<'PY'
import os, signal, statistics, subprocess, sys, time

bin_dir, work = sys.argv[1], sys.argv[2]
runs, files, tasks = int(os.environ["RUNS"]), int(os.environ["FILES"]), int(os.environ["TASKS"])

def home(name, n_files, n_tasks):
    """A program folder whose user has answered the first questions, with lists of the given sizes."""
    h = os.path.join(work, name)
    save = os.path.join(h, "Videos")
    os.makedirs(save)
    with open(os.path.join(h, "config.ini"), "w") as f:
        f.write("[Settings]\nCloseAsk=1\nCloseApp=1\nCheckNew=0\nTips=0\nHintPanel=0\n"
                "SaveDir=%s\n[Site]\nBaseURL=http://127.0.0.1:9\n" % save)
    with open(os.path.join(h, "FileList.cfg"), "w") as f:
        for i in range(n_files):
            name = "Clip %05d.flv" % i
            open(os.path.join(save, name), "wb").close()
            f.write("[%s]\nType=FLV\nSize=0.00 MB\nSaveDir=%s\n\n" % (name, save))
    with open(os.path.join(h, "task.cfg"), "w") as f:
        for i in range(n_tasks):
            f.write("[Task %05d.flv]\nSaveDir=%s/\nTitle=Task %d\nDownload=http://127.0.0.1:9/get_video?v=%d\n"
                    "Size=1.00 MB\n\n" % (i, save, i, i))
    return h

def once(program, h):
    env = dict(os.environ, ZENBROOK_STARTUP_REPORT="1", XDG_CONFIG_HOME=os.path.join(work, "xdg"))
    if h: env["ZENBROOK_HOME"] = h
    t0 = time.monotonic()
    p = subprocess.Popen([program], env=env, stderr=subprocess.PIPE, stdout=subprocess.DEVNULL)
    for line in p.stderr:
        if line.strip() == b"visible":
            break
    else:
        raise SystemExit("%s ended before its window was visible" % program)
    shown = time.monotonic() - t0
    time.sleep(2.5)  # the task list is restored shortly after the window shows
    t1 = time.monotonic()
    p.send_signal(signal.SIGTERM)
    p.stderr.read()
    p.wait()
    return shown, time.monotonic() - t1

def measure(program, h):
    if h:  # the lists are rewritten at every exit: start each run from the same files
        keep = {n: open(os.path.join(h, n)).read() for n in ("config.ini", "FileList.cfg", "task.cfg")}
    shown, gone = [], []
    for _ in range(runs):
        s, g = once(program, h)
        shown.append(s); gone.append(g)
        if h:
            for n, text in keep.items():
                open(os.path.join(h, n), "w").write(text)
    return statistics.median(shown), statistics.median(gone)

peer = measure(os.path.join(bin_dir, "bench_minimal_window"), None)
empty = measure(os.path.join(bin_dir, "zenbrook"), home("empty", 0, 0))
large = measure(os.path.join(bin_dir, "zenbrook"), home("large", files, tasks))

print("%-34s %10s %10s" % ("median of %d runs" % runs, "visible", "exit"))
print("%-34s %9.3fs %9.3fs" % ("minimal Qt Widgets window", *peer))
print("%-34s %9.3fs %9.3fs" % ("zenbrook, empty lists", *empty))
print("%-34s %9.3fs %9.3fs" % ("zenbrook, %d files / %d tasks" % (files, tasks), *large))
print("empty start / minimal window:      %.2f  (aim <= 1.5)" % (empty[0] / peer[0]))
print("large lists add to the start:      %+.3f s (aim <= 1 s)" % (large[0] - empty[0]))
print("large lists add to the exit:       %+.3f s (aim <= 1 s)" % (large[1] - empty[1]))
PY
