#!/usr/bin/env bash
# Builds the Debian package from an existing, built build folder and checks it the way a user meets it:
# unpacked into a scratch root (dpkg-deb -x), its zenbrook-cli answers --version, finds its shipped data
# under <root>/usr/share/zenbrook, keeps its settings in the user's data folder rather than beside the
# program, and searches the local video site (zenbrook-testsite of the build folder) from there. The
# package's dependencies must name the package of every library the programs link, and the menu entry and
# the AppStream description must pass their validators when those are installed.
#
#   scripts/package-check.sh [BUILD_DIR]        (default: build; KEEP=1 keeps the scratch folder)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=$(cd "${1:-build}" && pwd)
BIN=$BUILD/bin
APP_ID=app.zenbrook.Zenbrook

fail() { echo "package-check: $*" >&2; exit 1; }

for tool in cpack dpkg-deb dpkg-shlibdeps; do
  command -v "$tool" >/dev/null || fail "$tool is missing (Debian packages cmake, dpkg-dev)"
done
for f in "$BUILD/CPackConfig.cmake" "$BIN/zenbrook" "$BIN/zenbrook-cli" "$BIN/zenbrook-testsite"; do
  [ -e "$f" ] || fail "$f is missing: build the project first (scripts/build.sh)"
done

SCRATCH=$(mktemp -d "${TMPDIR:-/tmp}/zenbrook-package.XXXXXX")
SITE_PID=
cleanup() {
  if [ -n "$SITE_PID" ]; then kill "$SITE_PID" 2>/dev/null || true; wait "$SITE_PID" 2>/dev/null || true; fi
  if [ "${KEEP:-0}" = 1 ]; then echo "scratch folder kept: $SCRATCH"; else rm -rf "$SCRATCH"; fi
}
trap cleanup EXIT

echo "== building the package"
cpack -G DEB --config "$BUILD/CPackConfig.cmake" -B "$SCRATCH/pkg" >"$SCRATCH/cpack.log" 2>&1 ||
  { cat "$SCRATCH/cpack.log" >&2; fail "cpack failed"; }
DEBS=("$SCRATCH"/pkg/zenbrook_*.deb)
[ -f "${DEBS[0]}" ] || fail "cpack made no zenbrook_*.deb"
DEB=${DEBS[0]}
echo "$(basename "$DEB"): $(du -h "$DEB" | cut -f1)"
DEPENDS=$(dpkg-deb -f "$DEB" Depends)
echo "Depends: $DEPENDS"
# The package names of the Depends field, one a line (alternatives count too, versions dropped).
DEP_NAMES=$(tr ',|' '\n\n' <<<"$DEPENDS" | sed 's/(.*//; s/[[:space:]]//g; s/:.*//' | grep -v '^$')

echo "== unpacking into a scratch root"
ROOT=$SCRATCH/root
dpkg-deb -x "$DEB" "$ROOT"
for f in usr/bin/zenbrook usr/bin/zenbrook-cli usr/share/zenbrook/Languages/English.ini \
  usr/share/zenbrook/Sites/Classic.ini \
  usr/share/zenbrook/Help.html usr/share/zenbrook/complete.wav "usr/share/applications/$APP_ID.desktop" \
  "usr/share/metainfo/$APP_ID.metainfo.xml" "usr/share/icons/hicolor/scalable/apps/$APP_ID.svg"; do
  [ -f "$ROOT/$f" ] || fail "the package lacks /$f"
done
ls "$ROOT"/usr/share/icons/hicolor/*x*/apps/"$APP_ID.png" >/dev/null 2>&1 ||
  echo "note: no PNG icons in the package (rsvg-convert, Debian package librsvg2-bin, was not found at configure time)"

# Every library a program links directly must come from a package the Depends field names.
echo "== dependencies"
for exe in "$ROOT/usr/bin/zenbrook" "$ROOT/usr/bin/zenbrook-cli"; do
  ldd_out=$(ldd "$exe")
  if grep -q "not found" <<<"$ldd_out"; then fail "$(basename "$exe"): $(grep "not found" <<<"$ldd_out")"; fi
  for soname in $(objdump -p "$exe" | awk '$1 == "NEEDED" { print $2 }'); do
    lib=$(awk -v s="$soname" '$1 == s && $2 == "=>" { print $3 }' <<<"$ldd_out")
    [ -n "$lib" ] || continue
    owner=$(dpkg -S "$lib" 2>/dev/null || dpkg -S "$(realpath "$lib")" 2>/dev/null ||
      dpkg -S "/usr$lib" 2>/dev/null || true)
    pkg=${owner%%:*}
    [ -n "$pkg" ] || fail "$(basename "$exe"): no package owns $lib"
    grep -qxF "$pkg" <<<"$DEP_NAMES" || fail "$(basename "$exe") links $soname of $pkg, not in Depends"
  done
done
echo "every linked library's package is a dependency"

echo "== running the unpacked zenbrook-cli"
export HOME=$SCRATCH/home XDG_DATA_HOME=$SCRATCH/home/.local/share XDG_CONFIG_HOME=$SCRATCH/home/.config
unset ZENBROOK_HOME
mkdir -p "$HOME"
CLI=$ROOT/usr/bin/zenbrook-cli
VERSION=$("$CLI" --version) || fail "zenbrook-cli --version failed"
echo "$VERSION"
[ "$VERSION" = "$("$BIN/zenbrook-cli" --version)" ] || fail "the packaged version differs from the build's"

SETTINGS=$("$CLI" settings) || fail "zenbrook-cli settings failed"
USER_DIR=$XDG_DATA_HOME/zenbrook
grep -q "config file *$USER_DIR/config.ini" <<<"$SETTINGS" ||
  fail "the settings are not kept in $USER_DIR: $(head -n 1 <<<"$SETTINGS")"
grep -q "SoundFile *$(realpath "$ROOT")/usr/share/zenbrook/complete.wav" <<<"$SETTINGS" ||
  fail "the shipped sound is not found: $(grep SoundFile <<<"$SETTINGS")"

"$BIN/zenbrook-testsite" --port 0 --videos 6 --per-page 4 --log "$SCRATCH/site.log" >"$SCRATCH/site.out" 2>&1 &
SITE_PID=$!
SITE=
for _ in $(seq 100); do
  SITE=$(head -n 1 "$SCRATCH/site.out")
  case $SITE in http://*) break ;; esac
  SITE=
  kill -0 "$SITE_PID" 2>/dev/null || break
  sleep 0.1
done
[ -n "$SITE" ] || { cat "$SCRATCH/site.out" >&2; fail "the local video site did not start"; }
printf '[Site]\nBaseURL=%s\nUpdateHost=%s\n' "$SITE" "$SITE" >"$USER_DIR/config.ini"
echo "\$ zenbrook-cli search sample --pages 2    (site $SITE)"
"$CLI" search sample --pages 2 >"$SCRATCH/search.out" 2>&1 || { cat "$SCRATCH/search.out" >&2; fail "search failed"; }
cat "$SCRATCH/search.out"
for id in zbv00000001 zbv00000006; do
  grep -q "$id" "$SCRATCH/search.out" || fail "the search did not list $id"
done
# The window program starts from the package (offscreen), and a TERM ends it through its saving steps,
# which write the settings to the user's folder.
echo "== starting the unpacked zenbrook (offscreen) and ending it with TERM"
QT_QPA_PLATFORM=offscreen SDL_AUDIODRIVER=dummy "$ROOT/usr/bin/zenbrook" >"$SCRATCH/gui.out" 2>&1 &
GUI_PID=$!
sleep 5  # past the start-up, when TERM is handled by the window
kill -0 "$GUI_PID" 2>/dev/null || { cat "$SCRATCH/gui.out" >&2; fail "zenbrook ended by itself at start"; }
kill -TERM "$GUI_PID"
GUI_STATUS=0
wait "$GUI_PID" || GUI_STATUS=$?
[ "$GUI_STATUS" = 0 ] || { cat "$SCRATCH/gui.out" >&2; fail "zenbrook ended with status $GUI_STATUS after TERM"; }
grep -q '^SaveDir=' "$USER_DIR/config.ini" || fail "zenbrook did not save its settings in $USER_DIR"
echo "zenbrook started and saved its settings in $USER_DIR"

# Nothing of the user's is written beside the installed programs.
[ "$(find "$ROOT" -newer "$DEB" -type f | wc -l)" = 0 ] || fail "files written under the package root: \
$(find "$ROOT" -newer "$DEB" -type f)"

echo "== validating the menu entry and the AppStream description"
if command -v desktop-file-validate >/dev/null; then
  desktop-file-validate "$ROOT/usr/share/applications/$APP_ID.desktop" || fail "desktop-file-validate"
  echo "desktop entry: valid"
else
  echo "desktop-file-validate not installed (Debian package desktop-file-utils): skipped"
fi
if command -v appstreamcli >/dev/null; then
  appstreamcli validate --no-net "$ROOT/usr/share/metainfo/$APP_ID.metainfo.xml" || fail "appstreamcli validate"
else
  echo "appstreamcli not installed (Debian package appstream): skipped"
fi
echo "package-check: all passed ($(basename "$DEB"))"
