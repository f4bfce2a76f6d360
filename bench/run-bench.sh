#!/usr/bin/env bash
# Benchmarks tabweave::write_xlsx against writexl, openxlsx and
# data.table::fwrite (CSV yardstick).  Installs what it needs (opponents from
# Debian or CRAN, tabweave from this checkout) into a private library, then
# prints a markdown report and writes it to bench/results/latest.md.
#
#   bash bench/run-bench.sh [options]
#     --quick            only the 10k and 100k tables, 3 runs
#     --runs N           timed runs per tool (default 5)
#     --tables LIST      comma list from rows10k,rows100k,rows1m,wide,text1m
#     --threads N        threads for tabweave and fwrite (default
#                        $OMP_NUM_THREADS, else nproc)
#     --skip-slow        leave openxlsx out on the 1M-row tables
#     --slow-s S         a tool whose warm-up takes over S s (default 60)
#     --slow-runs N      ... gets only N runs (default 3)
#     --scaling-runs N   runs per thread count in the scaling test (default 5)
#     --no-tabweave      opponents only (checks the harness itself)
#     --no-install       use the tabweave already in the private library
#     --workdir DIR      scratch folder (default build/bench)
#     --out FILE         report file (default bench/results/latest.md)
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
cd "$ROOT"

TABLES="rows10k,rows100k,rows1m,wide,text1m"
RUNS=5
SCALING_RUNS=5
THREADS="${OMP_NUM_THREADS:-$(nproc)}"
SKIP_SLOW=0
SLOW_S=60
SLOW_RUNS=3
TOOLS="tabweave,writexl,openxlsx,fwrite"
INSTALL=1
WORK="$ROOT/build/bench"
OUT="$ROOT/bench/results/latest.md"

usage() { sed -n '2,20p' "$0" | sed 's/^# \{0,1\}//'; }
while [ $# -gt 0 ]; do
  case "$1" in
    --quick) TABLES="rows10k,rows100k"; RUNS=3; SCALING_RUNS=3 ;;
    --runs) RUNS="$2"; shift ;;
    --tables) TABLES="$2"; shift ;;
    --threads) THREADS="$2"; shift ;;
    --skip-slow) SKIP_SLOW=1 ;;
    --slow-s) SLOW_S="$2"; shift ;;
    --slow-runs) SLOW_RUNS="$2"; shift ;;
    --scaling-runs) SCALING_RUNS="$2"; shift ;;
    --no-tabweave) TOOLS="writexl,openxlsx,fwrite" ;;
    --no-install) INSTALL=0 ;;
    --workdir) WORK="$2"; shift ;;
    --out) OUT="$2"; shift ;;
    -h|--help) usage; exit 0 ;;
    *) echo "run-bench: unknown option $1" >&2; usage >&2; exit 2 ;;
  esac
  shift
done

[ -x /usr/bin/time ] || {
  echo "run-bench: installing GNU time for peak-memory figures"
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq time >/dev/null
}

mkdir -p "$WORK/rlib" "$(dirname "$OUT")"
WORK=$(cd "$WORK" && pwd)
LIB="$WORK/rlib"
export R_LIBS="$LIB${R_LIBS:+:$R_LIBS}"

# ---- opponents and readers: Debian's r-cran-* first, else CRAN -----------
bash bench/install-r-packages.sh "$LIB" writexl openxlsx data.table readxl cellranger

# ---- tabweave from this checkout, built from a copy ----------------------
# Building in a copy keeps objects and the generated Makevars out of the
# working tree.
COMPRESSOR="-"
COMMIT="$(git rev-parse --short HEAD 2>/dev/null || echo unknown)"
[ -z "$(git status --porcelain -- R src DESCRIPTION NAMESPACE configure 2>/dev/null)" ] || COMMIT="$COMMIT+local changes"
case ",$TOOLS," in *,tabweave,*)
  if [ "$INSTALL" = 1 ]; then
    SRC="$WORK/pkg-src"
    rm -rf "$SRC" && mkdir -p "$SRC"
    for f in DESCRIPTION NAMESPACE LICENSE configure cleanup R src inst man; do
      [ -e "$f" ] && cp -r "$f" "$SRC/"
    done
    find "$SRC/src" \( -name '*.o' -o -name '*.so' -o -name '*.dll' \) -delete
    rm -f "$SRC/src/Makevars"
    echo "run-bench: installing tabweave ($COMMIT) into $LIB"
    if ! MAKEFLAGS="-j$(nproc)" R CMD INSTALL --no-docs -l "$LIB" "$SRC" >"$WORK/install.log" 2>&1; then
      tail -40 "$WORK/install.log"
      echo "run-bench: tabweave did not install (use --no-tabweave to check the harness alone)" >&2
      exit 1
    fi
  fi
  if [ -f "$WORK/install.log" ]; then
    COMPRESSOR=$(sed -n 's/^checking for ISA-L\.\.\. //p' "$WORK/install.log" | head -1)
    case "$COMPRESSOR" in yes*) COMPRESSOR="ISA-L for levels 1-3" ;; *) COMPRESSOR="zlib" ;; esac
  fi
  Rscript --vanilla -e 'if (!is.function(tryCatch(getExportedValue("tabweave", "write_xlsx"), error = function(e) NULL)))
    stop("tabweave::write_xlsx is not available in the installed package", call. = FALSE)' || exit 1
  ;;
esac

# ---- floor_bench: the compression floor of the text tabweave writes -------
# Built with CMake from this checkout, with the compressor the package uses.
FLOOR=""
case ",$TOOLS," in *,tabweave,*)
  bash tools/apt-ensure.sh run-bench cmake libbenchmark-dev >/dev/null || true
  NATIVE="$WORK/native"
  if cmake -S "$ROOT" -B "$NATIVE" -DTABWEAVE_BUILD_BENCH=ON -DTABWEAVE_BUILD_TESTS=OFF \
       -DCMAKE_BUILD_TYPE=Release >"$WORK/native.log" 2>&1 &&
     cmake --build "$NATIVE" --target floor_bench -j"$(nproc)" >>"$WORK/native.log" 2>&1; then
    FLOOR="$NATIVE/floor_bench"
  else
    echo "run-bench: floor_bench did not build (see $WORK/native.log); no floor in the report" >&2
  fi
  ;;
esac

export OMP_NUM_THREADS="$THREADS"
CPU=$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -1)
echo "run-bench: tables $TABLES; runs $RUNS; threads $THREADS; tools $TOOLS"
exec Rscript --vanilla bench/harness-main.R \
  "common=$ROOT/bench/harness-common.R" "workdir=$WORK" "tables=$TABLES" \
  "tools=$TOOLS" "runs=$RUNS" "threads=$THREADS" "skip_slow=$SKIP_SLOW" \
  "slow_s=$SLOW_S" "slow_runs=$SLOW_RUNS" "scaling_runs=$SCALING_RUNS" \
  "results_md=$OUT" "cpu=${CPU:-unknown}" "commit=$COMMIT" "compressor=$COMPRESSOR" \
  "floor=$FLOOR"
