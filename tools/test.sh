#!/usr/bin/env bash
# Builds Pelmora and runs every test (headless and display); then the same suite built with
# AddressSanitizer + UndefinedBehaviorSanitizer (preset asan, in build-asan; its ctest also
# replays every fuzz corpus and saved reproducer through its target), and the headless tests
# built with ThreadSanitizer (preset tsan, in build-tsan). Any sanitizer report fails the run.
# Extra arguments go to every ctest run.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
jobs=$(nproc)
bash tools/build.sh
(cd build && ctest --output-on-failure -j"$jobs" "$@")

# Configures and builds a preset, then runs its ctest with every sanitizer report written to
# <build folder>/sanitizer-logs: a failing test or any report fails the run.
sanitized_suite() {
  local preset=$1 dir=$2
  shift 2
  cmake --preset "$preset" >/dev/null
  cmake --build "$dir" -j"$jobs"
  local logs=$root/$dir/sanitizer-logs status=0
  rm -rf "$logs"
  mkdir -p "$logs"
  (cd "$dir" && ctest --output-on-failure -j"$jobs" "$@") || status=$?
  if compgen -G "$logs/*" >/dev/null; then
    echo "test: sanitizer reports in $dir:" >&2
    cat "$logs"/* >&2
    status=1
  fi
  return $status
}

# ASan + UBSan: headless and display tests. GTK's GL probe loads Mesa's swrast driver and unloads
# it again, after which the blocks its globals held look leaked at "<unknown module>", which no
# suppression can name: this run renders without GL. cmake/lsan.supp names the two system
# libraries whose own allocations LeakSanitizer cannot see referenced.
(
  export GDK_DEBUG=gl-disable
  export LSAN_OPTIONS="suppressions=$root/cmake/lsan.supp:print_suppressions=0"
  export ASAN_OPTIONS="log_path=$root/build-asan/sanitizer-logs/asan"
  export UBSAN_OPTIONS="print_stacktrace=1:log_path=$root/build-asan/sanitizer-logs/ubsan"
  sanitized_suite asan build-asan "$@"
)

# TSan: headless tests only. The display tests run WebKitGTK, JavaScriptCore and GLib, which are
# not built with ThreadSanitizer and synchronise through locks of their own it cannot see
# (WTF::ParkingLot, the libpas allocator, GSlice): one web view test alone gives some 25 race
# reports, every one inside those libraries.
(
  export TSAN_OPTIONS="log_path=$root/build-tsan/sanitizer-logs/tsan"
  sanitized_suite tsan build-tsan "$@"
)
