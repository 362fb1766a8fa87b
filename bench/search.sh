#!/usr/bin/env bash
# Search benchmark: one result page of many results from the local site, fetched by curl (the peer) and
# searched by `zenbrook-cli search --json` (fetch, parse, list each address once, print). Prints the best
# of RUNS runs of each, the page's size and the ratio zenbrook-cli / curl; the aim is at most 3.
# Usage: bench/search.sh [BUILD_DIR]   (needs zenbrook-cli and zenbrook-testsite built).
# RESULTS=12000 results on the page by default; RUNS=3.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${1:-build}
[[ "$BUILD" = /* ]] || BUILD="$ROOT/$BUILD"
BIN="$BUILD/bin"
for p in zenbrook-cli zenbrook-testsite; do
  [ -x "$BIN/$p" ] || { echo "missing $BIN/$p: build it first" >&2; exit 1; }
done
command -v curl >/dev/null || { echo "curl is needed" >&2; exit 1; }
export RUNS=${RUNS:-3} RESULTS=${RESULTS:-12000}
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT

exec python3 - "$BIN" "$WORK" <<'PY'
import json, os, resource, subprocess, sys, time, urllib.parse

bin_dir, work = sys.argv[1], sys.argv[2]
runs, results = int(os.environ["RUNS"]), int(os.environ["RESULTS"])

site = subprocess.Popen([os.path.join(bin_dir, "zenbrook-testsite"), "--videos", str(results),
                         "--log", os.path.join(work, "requests.log")],
                        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
try:
    base = site.stdout.readline().strip()
    with open(os.path.join(work, "config.ini"), "w") as f:
        f.write("[Site]\nBaseURL=%s\n" % base)
    words = "sample perpage:%d" % results
    url = "%s/results?search_query=%s&search_type=&aq=f" % (base, urllib.parse.quote_plus(words))

    def timed(cmd, env=None):
        before = resource.getrusage(resource.RUSAGE_CHILDREN)
        t0 = time.monotonic()
        p = subprocess.run(cmd, env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        wall = time.monotonic() - t0
        after = resource.getrusage(resource.RUSAGE_CHILDREN)
        if p.returncode != 0:
            raise SystemExit("%s failed (%d)" % (cmd[0], p.returncode))
        cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
        return wall, cpu, p.stdout

    size = len(timed(["curl", "-s", "-f", url])[2])
    env = dict(os.environ, ZENBROOK_HOME=work)
    cli = [os.path.join(bin_dir, "zenbrook-cli"), "search"] + words.split() + ["--json", "--pages", "1"]
    best_curl = best_cli = None
    for _ in range(runs):
        c = timed(["curl", "-s", "-f", "-o", "/dev/null", url])
        z = timed(cli, env)
        listed = len({json.loads(line)["url"] for line in z[2].splitlines() if line.strip()})
        if listed != results:
            raise SystemExit("zenbrook-cli listed %d results of %d" % (listed, results))
        best_curl = c if best_curl is None or c[0] < best_curl[0] else best_curl
        best_cli = z if best_cli is None or z[0] < best_cli[0] else best_cli
    print("page: %d results, %.1f MB; best of %d runs" % (results, size / 1e6, runs))
    print("%-28s %10s %10s" % ("", "time (s)", "CPU (s)"))
    print("%-28s %10.2f %10.2f" % ("curl", best_curl[0], best_curl[1]))
    print("%-28s %10.2f %10.2f" % ("zenbrook-cli search --json", best_cli[0], best_cli[1]))
    print("ratio zenbrook-cli / curl: %.2f (aim: at most 3)" % (best_cli[0] / best_curl[0]))
finally:
    site.terminate()
    site.wait()
PY
