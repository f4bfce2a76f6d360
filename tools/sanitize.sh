#!/usr/bin/env bash
# Runs the test suites under sanitizers and valgrind.  One subcommand each:
#
#   bash tools/sanitize.sh asan       C++ suite, AddressSanitizer + UBSan (build/asan)
#   bash tools/sanitize.sh tsan       C++ suite (TSAN_FILTER=gtest filter to narrow), ThreadSanitizer
#                                     with clang (build/tsan)
#   bash tools/sanitize.sh r-asan     testthat suite against a package built with
#                                     ASan + UBSan, R run with libasan preloaded
#   bash tools/sanitize.sh valgrind   testthat writer/entry tests under valgrind memcheck
#   bash tools/sanitize.sh all        all four
#
# r-asan and valgrind take test-file names (test-*.R under tests/testthat) as
# further arguments to run only those.  Each subcommand installs the Debian
# packages it needs when missing, ends with one "N tests passed, N failed, N skipped" line and
# exits non-zero when anything failed or a sanitizer reported an error.
# docs/sanitizers-and-fuzzing.md explains what each run covers.
set -uo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
mkdir -p "$ROOT/build"

need_packages() {
  bash tools/apt-ensure.sh sanitize "$@"
}

# cmake configure + build; prints the log on failure.
build_core() {
  local dir=$1
  shift
  if ! { cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >"$dir.log" 2>&1 &&
         cmake --build "$dir" -j2 >>"$dir.log" 2>&1; }; then
    cat "$dir.log"
    echo "sanitize: build in $dir failed"
    return 1
  fi
}

# Counts gtest results of a log: prints "passed failed skipped" (tests).
gtest_counts() {
  local log=$1 p f s
  p=$(sed -n 's/^\[  PASSED  \] \([0-9]*\) test.*/\1/p' "$log" | tail -1)
  f=$(sed -n 's/^\[  FAILED  \] \([0-9]*\) test.*listed below.*/\1/p' "$log" | tail -1)
  s=$(sed -n 's/^\[  SKIPPED \] \([0-9]*\) test.*listed below.*/\1/p' "$log" | tail -1)
  echo "${p:-0} ${f:-0} ${s:-0}"
}

# Fails when a log holds a sanitizer report.
no_reports() {
  local log=$1
  if grep -qE 'ERROR: (AddressSanitizer|LeakSanitizer)|WARNING: ThreadSanitizer|runtime error:' "$log"; then
    echo "sanitize: reports in $log:"
    grep -nE -A3 'ERROR: (AddressSanitizer|LeakSanitizer)|WARNING: ThreadSanitizer|runtime error:' "$log" | head -40
    return 1
  fi
}

run_asan() {
  need_packages cmake g++ zlib1g-dev libisal-dev libfmt-dev libgtest-dev python3-openpyxl unzip || return 1
  build_core "$ROOT/build/asan" -DTABWEAVE_SANITIZE=address,undefined || return 1
  local log="$ROOT/build/asan-tests.log" start end
  start=$(date +%s)
  # Leak checking stays on: every buffer and handle has one owner.
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:detect_stack_use_after_return=1:strict_string_checks=1 \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "$ROOT/build/asan/tabweave_tests" >"$log" 2>&1
  local rc=$?
  end=$(date +%s)
  read -r passed failed skipped < <(gtest_counts "$log")
  tail -3 "$log"
  echo "asan: C++ suite in $((end - start)) s"
  no_reports "$log" || { failed=$((failed + 1)); }
  [ $rc -ne 0 ] && [ "$failed" -eq 0 ] && failed=1
  echo "asan: $passed tests passed, $failed failed, $skipped skipped"
  [ "$failed" -eq 0 ]
}

run_tsan() {
  need_packages cmake clang-14 libclang-rt-14-dev zlib1g-dev libisal-dev libfmt-dev libgtest-dev || return 1
  # The pool is plain pthreads: TSan sees its synchronisation directly.
  CXX=clang++-14 build_core "$ROOT/build/tsan" -DTABWEAVE_SANITIZE=thread || return 1
  export TSAN_OPTIONS="halt_on_error=0 second_deadlock_stack=1 history_size=4"

  # The set-up must catch a real race and accept the pipeline's pattern.
  local canary="$ROOT/build/tsan/tsan_canary" failed_canary=0
  clang++-14 -std=c++17 -g -O1 -pthread -fsanitize=thread "$ROOT/tests/cpp/tsan_canary.cpp" \
    -o "$canary" || return 1
  "$canary" race >"$canary-race.log" 2>&1
  if ! grep -q 'WARNING: ThreadSanitizer: data race' "$canary-race.log"; then
    echo "sanitize: TSan missed the canary's race: the set-up is blind"
    failed_canary=1
  fi
  "$canary" clean >"$canary-clean.log" 2>&1
  if grep -q 'WARNING: ThreadSanitizer' "$canary-clean.log"; then
    echo "sanitize: TSan reports the race-free canary: mutex hand-over not understood"
    failed_canary=1
  fi
  echo "tsan: canary race reported, race-free canary quiet: $([ $failed_canary -eq 0 ] && echo yes || echo NO)"

  local log="$ROOT/build/tsan-tests.log" start end
  start=$(date +%s)
  "$ROOT/build/tsan/tabweave_tests" \
    --gtest_filter="${TSAN_FILTER:-*}" >"$log" 2>&1
  local rc=$?
  end=$(date +%s)
  read -r passed failed skipped < <(gtest_counts "$log")
  tail -3 "$log"
  echo "tsan: C++ suite (filter ${TSAN_FILTER:-*}) in $((end - start)) s"
  no_reports "$log" || { failed=$((failed + 1)); }
  failed=$((failed + failed_canary))
  [ $rc -ne 0 ] && [ "$failed" -eq 0 ] && failed=1
  echo "tsan: $passed tests passed, $failed failed, $skipped skipped"
  [ "$failed" -eq 0 ]
}

# Copies the package sources to $1 (R builds in the source tree's src/, and
# other builds may share the working tree) and installs them into $2 with the
# Makevars file $3.
install_copy() {
  local copy=$1 lib=$2 makevars=$3 log=$4
  rm -rf "$copy" "$lib"
  mkdir -p "$copy" "$lib"
  bash tools/copy-checkout.sh "$copy"
  if ! R_MAKEVARS_USER="$makevars" R CMD INSTALL --no-test-load -l "$lib" "$copy" >"$log" 2>&1; then
    cat "$log"
    echo "sanitize: R CMD INSTALL failed"
    return 1
  fi
}

run_r_asan() {
  need_packages g++ r-base-dev zlib1g-dev libisal-dev libfmt-dev || return 1
  local dir="$ROOT/build/r-asan"
  mkdir -p "$dir"
  # -O1 keeps frames readable; recover=all off so that UB stops the run.
  cat >"$dir/Makevars" <<'EOF'
CXX17FLAGS = -g -O1 -fno-omit-frame-pointer -fsanitize=address,undefined -fno-sanitize-recover=undefined
CXXFLAGS = -g -O1 -fno-omit-frame-pointer -fsanitize=address,undefined -fno-sanitize-recover=undefined
CFLAGS = -g -O1 -fno-omit-frame-pointer -fsanitize=address,undefined -fno-sanitize-recover=undefined
LDFLAGS = -fsanitize=address,undefined
EOF
  install_copy "$dir/src" "$dir/lib" "$dir/Makevars" "$dir/install.log" || return 1
  if ! nm -D "$dir/lib/tabweave/libs/tabweave.so" | grep -c '__asan_' >/dev/null; then
    echo "sanitize: the installed library is not instrumented"
    return 1
  fi
  local libasan
  libasan=$(g++ -print-file-name=libasan.so)
  local log="$ROOT/build/r-asan-tests.log" start end
  start=$(date +%s)
  # R is not built with ASan: the runtime must be loaded first (preload).
  # R keeps its heap at exit by design, so leak checking is off; the C++
  # suite under `asan` checks the core's leaks.  R_MAKEVARS_USER stays set so
  # that the tests' own probe libraries are instrumented as well.
  # TABWEAVE_SANITIZER tells the tests that RSS readings are meaningless
  # (the allocator keeps freed memory in quarantine) and that a preloaded
  # runtime must stay first when a test preloads a library of its own.
  TABWEAVE_SANITIZER=address R_MAKEVARS_USER="$dir/Makevars" R_LIBS="$dir/lib" LD_PRELOAD="$libasan" \
  ASAN_OPTIONS=detect_leaks=0:abort_on_error=0:detect_odr_violation=0 \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    Rscript --vanilla tools/run-testthat.R "$dir/counts" "$dir/skips" "$@" >"$log" 2>&1
  local rc=$?
  end=$(date +%s)
  tail -3 "$log"
  echo "r-asan: testthat in $((end - start)) s"
  summarise_testthat r-asan "$log" $rc
}

summarise_testthat() {
  local name=$1 log=$2 rc=$3 line passed failed skipped
  line=$(grep -E '^testthat: [0-9]+ tests passed, [0-9]+ failed, [0-9]+ skipped' "$log" | tail -1)
  read -r passed failed skipped < <(echo "$line" |
    sed -n 's/^testthat: \([0-9]*\) tests passed, \([0-9]*\) failed, \([0-9]*\) skipped.*/\1 \2 \3/p')
  passed=${passed:-0}
  failed=${failed:-0}
  skipped=${skipped:-0}
  if [ -z "$line" ]; then
    echo "$name: testthat did not finish (exit $rc)"
    failed=$((failed + 1))
  fi
  no_reports "$log" || failed=$((failed + 1))
  [ $rc -ne 0 ] && [ "$failed" -eq 0 ] && failed=1
  echo "$name: $passed tests passed, $failed failed, $skipped skipped"
  [ "$failed" -eq 0 ]
}

# Default valgrind subset: the tests that write workbooks through the entry
# routine.  valgrind runs R some 30 times slower, so not the whole suite.
VALGRIND_TESTS="test-write-xlsx-columns.R test-entry-columns.R"

run_valgrind() {
  need_packages valgrind g++ r-base-dev zlib1g-dev libisal-dev libfmt-dev || return 1
  local dir="$ROOT/build/r-valgrind"
  mkdir -p "$dir"
  cat >"$dir/Makevars" <<'EOF'
CXX17FLAGS = -g -O1 -fno-omit-frame-pointer
EOF
  install_copy "$dir/src" "$dir/lib" "$dir/Makevars" "$dir/install.log" || return 1
  if [ $# -eq 0 ]; then
    # shellcheck disable=SC2086
    set -- $VALGRIND_TESTS
  fi
  rm -f "$dir"/valgrind.*.log
  local log="$ROOT/build/r-valgrind-tests.log" start end
  start=$(date +%s)
  # Errors in R itself are suppressed by tools/valgrind-r.supp (each entry
  # names only R's or the C library's frames); anything in tabweave.so fails.
  TABWEAVE_SANITIZER=valgrind R_LIBS="$dir/lib" OMP_NUM_THREADS=2 \
    R -d "valgrind --error-exitcode=42 --leak-check=no --track-origins=yes \
--suppressions=$ROOT/tools/valgrind-r.supp --num-callers=30 --log-file=$dir/valgrind.%p.log" \
    --vanilla --no-echo -f tools/run-testthat.R --args "$dir/counts" "$dir/skips" "$@" >"$log" 2>&1
  local rc=$?
  end=$(date +%s)
  tail -3 "$log"
  echo "valgrind: testthat ($*) in $((end - start)) s"
  local errors
  errors=$(grep -h 'ERROR SUMMARY' "$dir"/valgrind.*.log 2>/dev/null |
             awk '{ n += $4; seen = 1 } END { if (seen) print n }')
  echo "valgrind: ${errors:-?} errors reported"
  if [ "${errors:-1}" != "0" ]; then
    grep -h -B2 -A25 'Invalid\|uninitialised\|Mismatched\|overlap' "$dir"/valgrind.*.log | head -80
    rc=42
  fi
  summarise_testthat valgrind "$log" $rc
}

cmd=${1:-}
shift || true
case "$cmd" in
  asan) run_asan ;;
  tsan) run_tsan ;;
  r-asan) run_r_asan "$@" ;;
  valgrind) run_valgrind "$@" ;;
  all)
    status=0
    run_asan || status=1
    run_tsan || status=1
    run_r_asan || status=1
    run_valgrind || status=1
    exit $status
    ;;
  *)
    sed -n '2,16p' "$0"
    exit 2
    ;;
esac
