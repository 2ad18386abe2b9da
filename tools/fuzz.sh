#!/usr/bin/env bash
# Runs every fuzz target for SECONDS (default 60), all at once, on all cores but two. Targets come
# from the asan preset (build-asan). Inputs that add coverage collect in build-asan/fuzz-work/
# <target>/corpus (the seeds in fuzz/corpus/<target>/ are read, never written); findings go to
# build-asan/fuzz-work/<target>/findings/ and fuzzing goes on after them. A finding worth keeping
# goes into fuzz/crashes/<target>/ with a test that holds it, once it is fixed.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
seconds=${1:-60}
targets=()
for src in fuzz/*Fuzz.cpp; do targets+=("$(basename "$src" .cpp)"); done
bash tools/setup.sh
cmake --preset asan >/dev/null
cmake --build build-asan -j"$(nproc)" --target "${targets[@]}"

cores=$(( $(nproc) - 2 ))
[ "$cores" -ge 1 ] || cores=1
count=${#targets[@]}
work=$root/build-asan/fuzz-work
pids=()
for i in "${!targets[@]}"; do
  t=${targets[$i]}
  # Cores shared out evenly, the remainder to the first targets; at least one each.
  jobs=$(( cores / count + (i < cores % count ? 1 : 0) ))
  [ "$jobs" -ge 1 ] || jobs=1
  mkdir -p "$work/$t/corpus" "$work/$t/findings"
  (cd "$work/$t" && exec "$root/build-asan/fuzz/$t" -fork="$jobs" -ignore_crashes=1 -ignore_ooms=1 -ignore_timeouts=1 \
     -max_total_time="$seconds" -artifact_prefix="$work/$t/findings/" -print_final_stats=1 \
     "$work/$t/corpus" "$root/fuzz/corpus/$t" > "$work/$t/log.txt" 2>&1) &
  pids+=($!)
done
status=0
for pid in "${pids[@]}"; do wait "$pid" || status=1; done

# Per target: the executions of the last progress line, the findings saved, and each finding's
# kind (its first report line, from a replay of the saved input), counted.
for t in "${targets[@]}"; do
  last=$(grep -E '^#[0-9]+: cov:' "$work/$t/log.txt" | tail -n 1 || true)
  findings=$(find "$work/$t/findings" -type f | wc -l)
  echo "fuzz: $t: ${last:-no progress line (see $work/$t/log.txt)}; findings: $findings"
  for f in "$work/$t/findings"/*; do
    [ -f "$f" ] || continue
    "$root/build-asan/fuzz/$t" "$f" 2>&1 \
      | grep -m1 -E 'FUZZ FINDING|ERROR: (Address|Leak)Sanitizer|runtime error|ERROR: libFuzzer' \
      | sed -E 's/==[0-9]+==//; s/0x[0-9a-f]+/ADDR/g' || true
  done | sort | uniq -c | sed 's/^/fuzz:   /'
done
exit $status
