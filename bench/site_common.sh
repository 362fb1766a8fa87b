# Sourced by the benchmarks that fetch from the local test site, once BIN (the programs' folder) is set:
# checks that the programs are built, makes the scratch folder WORK, and removes it (and stops the site)
# at exit. bench_start_site ARGS... starts the site with ARGS and sets BASE to its address.
for p in zenbrook-cli zenbrook-testsite; do
  [ -x "$BIN/$p" ] || { echo "missing $BIN/$p: build it first (cmake --build BUILD --target $p)" >&2; exit 1; }
done

WORK=$(mktemp -d)
SITE_PID=
bench_cleanup() {
  [ -n "$SITE_PID" ] && kill "$SITE_PID" 2>/dev/null || true
  rm -rf "$WORK"
}
trap bench_cleanup EXIT

bench_start_site() {
  "$BIN/zenbrook-testsite" "$@" --log /dev/null >"$WORK/site.out" 2>"$WORK/site.err" &
  SITE_PID=$!
  for _ in $(seq 50); do [ -s "$WORK/site.out" ] && break; sleep 0.1; done
  BASE=$(head -1 "$WORK/site.out")
  [ -n "$BASE" ] || { echo "the test site did not start: $(tail -3 "$WORK/site.err")" >&2; exit 1; }
}
