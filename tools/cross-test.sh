#!/usr/bin/env bash
# Builds the R-free core and its C++ suite with the toolchains the package
# meets outside Linux, and runs the suite:
#
#   bash tools/cross-test.sh windows   mingw-w64 g++ (posix threads), static
#                                      zlib, run under wine64 (build/windows)
#   bash tools/cross-test.sh clang     clang++ with libstdc++, the compiler of
#                                      macOS's kind (build/clang)
#   bash tools/cross-test.sh           both
#
# ISA-L is left out of both builds (it is optional everywhere); {fmt} is
# used by the clang build and left out of the Windows one, so that each way
# of finding a double's digits runs somewhere besides the native suite.  GoogleTest
# is built from Debian's source package with the same compiler.  Installs the
# Debian packages it needs; lists the skipped tests with their reasons, ends
# with one "N passed, N failed" line (skips are in neither) and exits
# non-zero on any failure.
set -uo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
mkdir -p "$ROOT/build"

MINGW=x86_64-w64-mingw32
WINE=/usr/lib/wine/wine64

passed=0
failed=0
skipped=0

# Configures and builds one CMake project; prints the log on failure.
build() {
  local log=$1
  shift
  if ! { cmake "$@" >"$log" 2>&1 && cmake --build "${@: -1}" -j2 >>"$log" 2>&1; }; then
    tail -60 "$log"
    return 1
  fi
}

# GoogleTest from /usr/src/googletest, built and installed under $2 with the
# toolchain arguments that follow.
build_gtest() {
  local dir=$1 prefix=$2
  shift 2
  [ -f "$prefix/lib/cmake/GTest/GTestConfig.cmake" ] && return 0
  build "$dir.log" -S /usr/src/googletest -DCMAKE_BUILD_TYPE=Release -DBUILD_GMOCK=OFF \
    -DINSTALL_GTEST=ON -DCMAKE_INSTALL_PREFIX="$prefix" "$@" -B "$dir" &&
    cmake --install "$dir" >>"$dir.log" 2>&1
}

# Runs a gtest binary (through the command in "$@"), shows its summary and
# the skipped tests with their reasons, and adds its counts.
run_suite() {
  local name=$1 log=$2
  shift 2
  "$@" --gtest_brief=0 >"$log" 2>&1
  local rc=$?
  # Programs under wine end their lines with CR LF.
  sed -i 's/\r$//' "$log"
  local p s f
  p=$(sed -n 's/^\[  PASSED  \] \([0-9]*\) test.*/\1/p' "$log" | tail -1)
  s=$(sed -n 's/^\[  SKIPPED \] \([0-9]*\) test.*/\1/p' "$log" | tail -1)
  f=$(sed -n 's/^\[  FAILED  \] \([0-9]*\) test.*/\1/p' "$log" | tail -1)
  p=${p:-0} s=${s:-0} f=${f:-0}
  # No summary (a program that did not load, or crashed) or a bad exit
  # status without failed tests is one failure.
  if [ -z "$(grep -E '^\[==========\] .* ran' "$log")" ] || { [ "$rc" -ne 0 ] && [ "$f" -eq 0 ]; }; then
    [ "$f" -eq 0 ] && f=1
    tail -20 "$log"
  fi
  echo "$name: $p passed, $s skipped, $f failed"
  # The reason printed by GTEST_SKIP() sits on the line before the test's
  # "[  SKIPPED ] Suite.Name (N ms)".
  awk '/^\[  SKIPPED \] [A-Za-z].* \([0-9]+ ms\)$/ { print "  skipped " $4 ": " prev }
       { prev = $0 }' "$log"
  [ "$f" -gt 0 ] && grep -E '^\[  FAILED  \] [A-Za-z]|Failure$' "$log" | head -40
  passed=$((passed + p))
  failed=$((failed + f))
  skipped=$((skipped + s))
}

# The R boundary (src/lib) cannot be linked for Windows here (no R.dll), but
# it compiles against R's headers with the Windows compiler: Debian's
# headers carry nothing Linux-specific that src/lib uses.  With and without
# the abort hook: ./configure finds GNU ld's --wrap in Rtools too.
r_boundary_for_windows() {
  local ok=1 f hook
  for f in src/lib/*.cpp; do
    for hook in "" -DTABWEAVE_WRAP_ABORT; do
      "$MINGW-g++-posix" -std=c++17 -fsyntax-only -Wall -Wextra -Werror $hook \
        -I/usr/share/R/include -Isrc "$f" || ok=0
    done
  done
  if [ "$ok" -eq 1 ]; then
    echo "windows: src/lib compiles against R's headers"
    passed=$((passed + 1))
  else
    echo "windows: src/lib does not compile against R's headers"
    failed=$((failed + 1))
  fi
}

windows() {
  bash tools/apt-ensure.sh cross-test g++-mingw-w64-x86-64-posix libz-mingw-w64-dev wine64 \
    googletest cmake || { failed=$((failed + 1)); return; }
  r_boundary_for_windows
  local dir="$ROOT/build/windows"
  mkdir -p "$dir"
  local toolchain=(-DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-w64-toolchain.cmake")
  build_gtest "$dir/gtest-build" "$dir/gtest" "${toolchain[@]}" ||
    { echo "cross-test: GoogleTest for Windows failed"; failed=$((failed + 1)); return; }
  build "$dir/build.log" -S . "${toolchain[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DTABWEAVE_WITH_ISAL=OFF -DTABWEAVE_WITH_FMT=OFF -DZLIB_LIBRARY="/usr/$MINGW/lib/libz.a" \
    -DZLIB_INCLUDE_DIR="/usr/$MINGW/include" -DGTest_DIR="$dir/gtest/lib/cmake/GTest" \
    -DCMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE=PRE_TEST -B "$dir/tests" ||
    { echo "cross-test: Windows build failed"; failed=$((failed + 1)); return; }
  # A throwaway wine prefix; no Mono or Gecko prompts, no debug chatter.
  WINEPREFIX="$dir/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" \
    run_suite "windows (mingw-w64, wine)" "$dir/tests.log" "$WINE" "$dir/tests/tabweave_tests.exe"
}

clang() {
  bash tools/apt-ensure.sh cross-test clang libgtest-dev zlib1g-dev libfmt-dev cmake ||
    { failed=$((failed + 1)); return; }
  local dir="$ROOT/build/clang"
  mkdir -p "$dir"
  local compiler=(-DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang)
  build_gtest "$dir/gtest-build" "$dir/gtest" "${compiler[@]}" ||
    { echo "cross-test: GoogleTest for clang failed"; failed=$((failed + 1)); return; }
  build "$dir/build.log" -S . "${compiler[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DTABWEAVE_WITH_ISAL=OFF -DGTest_DIR="$dir/gtest/lib/cmake/GTest" \
    -DCMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE=PRE_TEST -B "$dir/tests" ||
    { echo "cross-test: clang build failed"; failed=$((failed + 1)); return; }
  run_suite "clang" "$dir/tests.log" "$dir/tests/tabweave_tests"
}

case "${1:-all}" in
  windows) windows ;;
  clang) clang ;;
  all) windows; clang ;;
  *) echo "usage: bash tools/cross-test.sh [windows|clang|all]"; exit 2 ;;
esac

# One line in the test command's unit: tests (the src/lib compile check
# counts as one).
echo "$passed tests passed, $failed failed, $skipped skipped"
[ "$failed" -eq 0 ]
