#!/usr/bin/env bash
# Sets up, then runs every test suite: the C++ suite (GoogleTest through
# ctest), the same suite under ASan/UBSan, the same suite for Windows (under
# wine) and with clang, the R suite (testthat) and R CMD check.  Each suite prints one summary line in its own unit (tests,
# or a check's findings); skipped tests are listed as skipped, never counted
# as passed.  The closing line counts suites only:
#   "PASS: 5 of 5 suites passed"  or  "FAIL: 1 of 5 suites failed (testthat)"
# and the exit status is non-zero on any failure.
set -uo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
LOGS="$ROOT/build"
mkdir -p "$LOGS"

if ! bash tools/setup-tests.sh; then
  echo "FAIL: setup failed, no suite ran"
  exit 1
fi

suites=0
failed_suites=()
skipped_tests=()

# Records the outcome of one suite: its summary line, and its name among the
# failures unless `ok` is 0.
record_suite() {
  local name=$1 ok=$2 summary=$3
  suites=$((suites + 1))
  echo "== $summary"
  [ "$ok" -eq 0 ] || failed_suites+=("$name")
}

# Runs a suite that is one command: its log's last line is its summary; the
# end of its log is shown when it fails.
run_command_suite() {
  local name=$1 log=$2
  shift 2
  if "$@" >"$log" 2>&1; then
    record_suite "$name" 0 "$name: $(tail -1 "$log")"
  else
    tail -60 "$log"
    record_suite "$name" 1 "$name: FAILED ($(tail -1 "$log")); log in $log"
  fi
}

# --- C++ (GoogleTest through ctest) ---------------------------------------
BUILD="$ROOT/build/tests"
CTEST_LOG="$LOGS/ctest.log"
if cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo >"$LOGS/build-cmake.log" 2>&1 &&
   cmake --build "$BUILD" -j2 >>"$LOGS/build-cmake.log" 2>&1; then
  (cd "$BUILD" && ctest --output-on-failure -j2 --timeout 600) 2>&1 | tee "$CTEST_LOG"
  total=$(sed -n 's/.* tests failed out of \([0-9]*\).*/\1/p' "$CTEST_LOG" | tail -1)
  cfail=$(sed -n 's/.*, \([0-9]*\) tests failed out of.*/\1/p' "$CTEST_LOG" | tail -1)
  # ctest counts a skipped test among the passed ones; take them out.
  mapfile -t cskips < <(sed -n 's/^[[:space:]]*[0-9]* - \(.*\) (Skipped)$/\1/p' "$CTEST_LOG")
  if [ -z "$total" ]; then
    tail -60 "$CTEST_LOG"
    record_suite "C++ tests" 1 "C++ tests: FAILED (ctest produced no summary)"
  else
    cskip=${#cskips[@]}
    for t in "${cskips[@]}"; do skipped_tests+=("C++ $t"); done
    record_suite "C++ tests" "$cfail" \
      "C++ tests: $((total - cfail - cskip)) tests passed, $cfail failed, $cskip skipped"
  fi
else
  cat "$LOGS/build-cmake.log"
  record_suite "C++ tests" 1 "C++ tests: FAILED (the build failed)"
fi

# --- C++ again under AddressSanitizer + UndefinedBehaviorSanitizer ---------
# A separate instrumented build of the core and the suite.
run_command_suite "C++ tests under ASan/UBSan" "$LOGS/asan-run.log" bash tools/sanitize.sh asan

# --- The core with the other platforms' compilers --------------------------
# Cross-built with mingw-w64 and run under wine; built with clang, the
# compiler of macOS's kind.  Its skipped tests are listed, with their
# reasons, in its log.
run_command_suite "Windows and clang builds" "$LOGS/cross-test.log" bash tools/cross-test.sh all

# --- R (testthat against the installed package) ---------------------------
Rscript --vanilla tools/run-testthat.R "$LOGS/testthat-counts" "$LOGS/testthat-skips" \
  >"$LOGS/testthat.log" 2>&1
if [ -f "$LOGS/testthat-counts" ]; then
  read -r rp rf rs < "$LOGS/testthat-counts"
  mapfile -t rskips < "$LOGS/testthat-skips"
  for t in "${rskips[@]}"; do [ -n "$t" ] && skipped_tests+=("testthat $t"); done
  [ "$rf" -eq 0 ] || tail -80 "$LOGS/testthat.log"
  record_suite "testthat" "$rf" "testthat: $rp tests passed, $rf failed, $rs skipped"
else
  tail -60 "$LOGS/testthat.log"
  record_suite "testthat" 1 "testthat: FAILED (did not finish); log in $LOGS/testthat.log"
fi

# --- R CMD check --as-cran on the built tarball ----------------------------
run_command_suite "R CMD check" "$LOGS/r-cmd-check.log" bash tools/r-cmd-check.sh

if [ ${#skipped_tests[@]} -gt 0 ]; then
  echo "Skipped tests (${#skipped_tests[@]}):"
  printf '  %s\n' "${skipped_tests[@]}"
fi
if [ ${#failed_suites[@]} -eq 0 ]; then
  echo "PASS: $suites of $suites suites passed"
else
  failed_list=$(printf '%s, ' "${failed_suites[@]}")
  echo "FAIL: ${#failed_suites[@]} of $suites suites failed (${failed_list%, })"
  exit 1
fi
