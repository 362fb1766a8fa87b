#!/usr/bin/env bash
# Configures (once) and builds incrementally into build/ (or BUILD_DIR).
#   CMAKE_ARGS: extra configure arguments (first configure only); BUILD_TARGETS: targets to build (default all)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}
if [ ! -f "$BUILD_DIR/build.ninja" ]; then
  # shellcheck disable=SC2086
  cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}" ${CMAKE_ARGS:-}
fi
if [ -n "${BUILD_TARGETS:-}" ]; then
  # shellcheck disable=SC2086
  cmake --build "$BUILD_DIR" --target ${BUILD_TARGETS} -- -k 0
else
  cmake --build "$BUILD_DIR" -- -k 0
fi
