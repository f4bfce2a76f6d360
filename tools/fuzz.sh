#!/usr/bin/env bash
# Fuzzes the R-free core with libFuzzer (clang 14, AddressSanitizer and
# UndefinedBehaviorSanitizer on).  Usage:
#
#   bash tools/fuzz.sh [SECONDS] [TARGET...]
#
# SECONDS per target (default 60); 0 only replays the seed corpus.  TARGETs
# are escape, double_text, cell_encoding, write_workbook (default: all).
# Installs its Debian packages when missing.  Builds in build/fuzz; inputs
# found on the way collect in build/fuzz/corpus/<target>, failures in
# build/fuzz/artifacts/.  Exits non-zero when any target failed.
# TABWEAVE_NO_ISAL=1 builds the core without ISA-L, as for the R build.
set -uo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
SECONDS_PER_TARGET=${1:-60}
shift || true
TARGETS=${*:-"escape double_text cell_encoding write_workbook"}

APT_PACKAGES="clang-14 libclang-rt-14-dev libxml2-dev cmake zlib1g-dev libisal-dev libfmt-dev"
bash tools/apt-ensure.sh fuzz $APT_PACKAGES || exit 1

BUILD="$ROOT/build/fuzz"
WITH_ISAL=ON
[ "${TABWEAVE_NO_ISAL:-}" = "1" ] && WITH_ISAL=OFF
if ! { cmake -S tests/fuzz -B "$BUILD" -DCMAKE_CXX_COMPILER=clang++-14 \
         -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTABWEAVE_WITH_ISAL=$WITH_ISAL >"$BUILD.log" 2>&1 &&
       cmake --build "$BUILD" -j2 >>"$BUILD.log" 2>&1; }; then
  cat "$BUILD.log"
  echo "fuzz: build failed"
  exit 1
fi

mkdir -p "$BUILD/artifacts"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
# A pool thread that finds no work sleeps at once: two cores are shared.
export KMP_BLOCKTIME=${KMP_BLOCKTIME:-0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
failed=0
for t in $TARGETS; do
  seeds="$ROOT/tests/fuzz/corpus/$t"
  work="$BUILD/corpus/$t"
  mkdir -p "$work" "$seeds"
  log="$BUILD/$t.log"
  if [ "$SECONDS_PER_TARGET" -eq 0 ]; then
    # Replay only: every seed once.
    "$BUILD/${t}_fuzz" -runs=0 "$seeds" >"$log" 2>&1
  else
    "$BUILD/${t}_fuzz" -max_total_time="$SECONDS_PER_TARGET" -timeout=30 -rss_limit_mb=4096 \
      -print_final_stats=1 -artifact_prefix="$BUILD/artifacts/$t-" "$work" "$seeds" >"$log" 2>&1
  fi
  rc=$?
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  [ -z "$execs" ] && execs=$(sed -n 's/^Done \([0-9]*\) runs.*/\1/p' "$log" | tail -1)
  cov=$(grep -oE 'cov: [0-9]+' "$log" | tail -1)
  if [ $rc -eq 0 ]; then
    if [ "$SECONDS_PER_TARGET" -eq 0 ]; then
      echo "fuzz $t: seed corpus replayed (${execs:-?} inputs), ${cov:-cov: ?}, no failure"
    else
      echo "fuzz $t: ${execs:-?} executions in ${SECONDS_PER_TARGET} s, ${cov:-cov: ?}, no failure"
    fi
  else
    failed=$((failed + 1))
    echo "fuzz $t: FAILED (exit $rc) after ${execs:-?} executions; log $log"
    grep -E 'FUZZ CHECK FAILED|ERROR: |SUMMARY: |runtime error|bytes \(' "$log" | head -8
    ls "$BUILD"/artifacts/"$t"-* 2>/dev/null | head -3
  fi
done
[ "$failed" -eq 0 ]
