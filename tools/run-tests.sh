#!/usr/bin/env bash
# Sets up, then runs every test: the C++ suite (ctest) and the R suite
# (testthat).  Ends with one line "N passed, N failed" over all suites and
# exits non-zero on any failure.
set -uo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
mkdir -p "$ROOT/build"

bash tools/setup.sh || { echo "0 passed, 1 failed"; exit 1; }

passed=0
failed=0

# Runs one step that counts as a single test: its last line on success, the
# end of its log and `what failed` otherwise.
count_step() {
  local log=$1 what=$2
  shift 2
  if "$@" > "$log" 2>&1; then
    tail -1 "$log"
    passed=$((passed + 1))
  else
    tail -60 "$log"
    echo "$what failed"
    failed=$((failed + 1))
  fi
}

# --- C++ (GoogleTest through ctest) ---------------------------------------
BUILD="$ROOT/build/tests"
if cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo >"$ROOT/build-cmake.log" 2>&1 &&
   cmake --build "$BUILD" -j2 >>"$ROOT/build-cmake.log" 2>&1; then
  (cd "$BUILD" && ctest --output-on-failure -j2 --timeout 600) | tee "$ROOT/build/ctest.log"
  total=$(sed -n 's/.* tests failed out of \([0-9]*\).*/\1/p' "$ROOT/build/ctest.log" | tail -1)
  cfail=$(sed -n 's/.*, \([0-9]*\) tests failed out of.*/\1/p' "$ROOT/build/ctest.log" | tail -1)
  if [ -z "$total" ]; then
    echo "ctest produced no summary"
    failed=$((failed + 1))
  else
    passed=$((passed + total - cfail))
    failed=$((failed + cfail))
  fi
else
  cat "$ROOT/build-cmake.log"
  echo "C++ build failed"
  failed=$((failed + 1))
fi

# --- C++ again under AddressSanitizer + UndefinedBehaviorSanitizer ---------
count_step "$ROOT/build/asan-run.log" "C++ suite under ASan/UBSan" bash tools/sanitize.sh asan

# --- R (testthat against the installed package) ---------------------------
Rscript --vanilla tools/run-testthat.R "$ROOT/build/testthat-counts"
if [ -f "$ROOT/build/testthat-counts" ]; then
  read -r rp rf < "$ROOT/build/testthat-counts"
  passed=$((passed + rp))
  failed=$((failed + rf))
else
  echo "testthat did not finish"
  failed=$((failed + 1))
fi

# --- R CMD check --as-cran on the built tarball ----------------------------
count_step "$ROOT/build/r-cmd-check.log" "R CMD check" bash tools/r-cmd-check.sh

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
