#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test.
#   ./test.sh                  the whole suite (build/)
#   ./test.sh --sanitize       the whole suite built with AddressSanitizer, leak checking and UBSan (build-asan/)
#   ./test.sh --threads        the tests that drive threads, built with ThreadSanitizer (build-tsan/)
#   ./test.sh --fuzz [MINUTES] every fuzz target, MINUTES in all (default 20 s each), built with clang (build-fuzz/)
# Further arguments go to ctest (for example -R download).
set -euo pipefail
cd "$(dirname "$0")"
ROOT=$PWD
mode=plain
case "${1:-}" in
  --sanitize | --threads | --fuzz) mode=${1#--}; shift ;;
esac
export QT_QPA_PLATFORM=offscreen SDL_AUDIODRIVER=dummy

case $mode in
  plain)
    scripts/install-deps.sh
    scripts/build.sh
    cd "${BUILD_DIR:-build}"
    ctest --output-on-failure -j "$(nproc)" "$@"
    ;;
  sanitize)
    scripts/install-deps.sh
    BUILD_DIR=build-asan CMAKE_ARGS="-DZB_SANITIZE=address" scripts/build.sh
    export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:detect_stack_use_after_return=0"
    export LSAN_OPTIONS="suppressions=$ROOT/tests/sanitizers/lsan.supp:print_suppressions=0"
    export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:suppressions=$ROOT/tests/sanitizers/ubsan.supp"
    cd build-asan
    ctest --output-on-failure -j "$(nproc)" --timeout 900 "$@"
    ;;
  threads)
    scripts/install-deps.sh
    BUILD_DIR=build-tsan CMAKE_ARGS="-DZB_SANITIZE=thread" BUILD_TARGETS=zb_threaded_tests scripts/build.sh
    # The tests start the local site and zenbrook-cli (fork, then exec at once), which the checker allows
    # only when told to.
    export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:die_after_fork=0:suppressions=$ROOT/tests/sanitizers/tsan.supp"
    cd build-tsan
    ctest --output-on-failure -L threads --timeout 900 "$@"
    ;;
  fuzz)
    ZB_WITH_CLANG=1 scripts/install-deps.sh
    minutes=${1:-}
    BUILD_DIR=build-fuzz CMAKE_ARGS="-DZB_FUZZ=ON -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++" \
      BUILD_TARGETS=zb_fuzzers scripts/build.sh
    count=$(find build-fuzz/fuzz -maxdepth 1 -name 'fuzz_*' -type f | wc -l)
    each=20
    [ -n "$minutes" ] && each=$(( minutes * 60 / count ))
    scripts/fuzz.sh "$each" build-fuzz
    ;;
esac
