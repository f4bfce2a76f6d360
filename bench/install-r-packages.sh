#!/usr/bin/env bash
# Installs the R packages a benchmark needs and R does not have yet, for the
# benchmarks alone (never the tests' or the package's dependencies): as root
# Debian's r-cran-* packages first, for the packages and for what they need
# from CRAN; the rest from CRAN into the benchmarks' private library.
#
#   bash bench/install-r-packages.sh LIB package...
set -euo pipefail
LIB=$1
shift
NEED="$*"
CRAN="https://cloud.r-project.org"
mkdir -p "$LIB"
export R_LIBS="$LIB${R_LIBS:+:$R_LIBS}"

missing_pkgs() {
  Rscript --vanilla -e 'cat(setdiff(commandArgs(TRUE), rownames(installed.packages())))' "$@"
}
# Installs the Debian package of each R package named that apt has.
apt_install_r() {
  [ "$(id -u)" = 0 ] || return 0
  local debs="" p deb
  for p in "$@"; do
    deb="r-cran-$(echo "$p" | tr 'A-Z' 'a-z')"
    apt-cache show "$deb" >/dev/null 2>&1 && debs="$debs $deb"
  done
  if [ -n "$debs" ]; then
    echo "install-r-packages: installing Debian packages:$debs"
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends $debs >/dev/null || true
  fi
}

# shellcheck disable=SC2086
missing=$(missing_pkgs $NEED)
[ -z "$missing" ] && exit 0
# shellcheck disable=SC2086
apt_install_r $missing
# shellcheck disable=SC2086
missing=$(missing_pkgs $NEED)
[ -z "$missing" ] && exit 0
# What those from CRAN need and R lacks: from Debian where it has them.
# shellcheck disable=SC2086
deps=$(Rscript --vanilla -e '
  repos <- commandArgs(TRUE)[1]
  wanted <- commandArgs(TRUE)[-1]
  deps <- tools::package_dependencies(wanted, db = available.packages(repos = repos),
                                      which = c("Depends", "Imports", "LinkingTo"),
                                      recursive = TRUE)
  base <- rownames(installed.packages(priority = "base"))
  cat(setdiff(unique(unlist(deps)), c(base, rownames(installed.packages()))))
' "$CRAN" $missing)
# shellcheck disable=SC2086
[ -z "$deps" ] || apt_install_r $deps
echo "install-r-packages: installing from CRAN into $LIB: $missing"
# shellcheck disable=SC2086
Rscript --vanilla -e '
  need <- commandArgs(TRUE)[-(1:2)]
  install.packages(need, lib = commandArgs(TRUE)[1], repos = commandArgs(TRUE)[2], quiet = TRUE)
' "$LIB" "$CRAN" $missing
# shellcheck disable=SC2086
missing=$(missing_pkgs $NEED)
[ -z "$missing" ] || { echo "install-r-packages: could not install: $missing" >&2; exit 1; }
