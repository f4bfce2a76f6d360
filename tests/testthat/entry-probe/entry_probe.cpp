// Test-only native library for the entry-point tests.  Built by
// helper-entry.R with R CMD SHLIB together with the module's abort hook and
// message slot, and linked with -Wl,--wrap=abort exactly like the package.
//
// It offers: a routine that calls std::abort() (on R's thread or on a new
// thread), ALTREP string and integer vectors that fail to materialise, a
// routine that raises a message through the per-thread slot, and a limit on
// the process's address space, so that allocations fail on demand.
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "lib/call_boundary.h"
#include "lib/r_api.h"

#include <R_ext/Altrep.h>

namespace {

R_altrep_class_t failing_strings;
R_altrep_class_t failing_ints;

// State of a failing vector, in data1 (an integer vector so R manages it):
// length, the Elt call that fails (1-based, 0 = never), a gc() period
// (0 = never), and the running count of Elt calls.
enum { LEN, FAIL_AT, GC_EVERY, CALLS, STATE_SIZE };

int* state_of(SEXP x) { return INTEGER(R_altrep_data1(x)); }

R_xlen_t probe_length(SEXP x) { return state_of(x)[LEN]; }

// Counts this access and fails when it is the chosen one.  A fresh CHARSXP
// per access, never cached, plus an occasional full collection, makes any
// pointer kept past the next access point at collected memory.
void count_access(SEXP x, R_xlen_t i) {
  int* s = state_of(x);
  s[CALLS] += 1;
  if (s[FAIL_AT] != 0 && s[CALLS] == s[FAIL_AT]) {
    Rf_error("probe element %d cannot be produced", static_cast<int>(i));
  }
  if (s[GC_EVERY] != 0 && s[CALLS] % s[GC_EVERY] == 0) R_gc();
}

SEXP string_elt(SEXP x, R_xlen_t i) {
  count_access(x, i);
  char text[48];
  std::snprintf(text, sizeof text, "probe text %ld", static_cast<long>(i));
  return Rf_mkCharCE(text, CE_UTF8);
}

int int_elt(SEXP x, R_xlen_t i) {
  count_access(x, i);
  return static_cast<int>(i);
}

void* no_dataptr(SEXP, Rboolean) { Rf_error("probe vector cannot be materialised"); }
const void* no_dataptr_or_null(SEXP) { return nullptr; }

SEXP make_state(SEXP n, SEXP fail_at, SEXP gc_every) {
  SEXP state = PROTECT(Rf_allocVector(INTSXP, STATE_SIZE));
  INTEGER(state)[LEN] = Rf_asInteger(n);
  INTEGER(state)[FAIL_AT] = Rf_asInteger(fail_at);
  INTEGER(state)[GC_EVERY] = Rf_asInteger(gc_every);
  INTEGER(state)[CALLS] = 0;
  UNPROTECT(1);
  return state;
}

}  // namespace

extern "C" {

SEXP probe_failing_strings(SEXP n, SEXP fail_at, SEXP gc_every) {
  SEXP state = PROTECT(make_state(n, fail_at, gc_every));
  SEXP x = R_new_altrep(failing_strings, state, R_NilValue);
  UNPROTECT(1);
  return x;
}

SEXP probe_failing_ints(SEXP n) {
  SEXP state = PROTECT(make_state(n, Rf_ScalarInteger(0), Rf_ScalarInteger(0)));
  SEXP x = R_new_altrep(failing_ints, state, R_NilValue);
  UNPROTECT(1);
  return x;
}

SEXP probe_access_count(SEXP x) { return Rf_ScalarInteger(state_of(x)[CALLS]); }

SEXP probe_abort(SEXP off_thread) {
  if (Rf_asLogical(off_thread) == TRUE) {
    std::thread worker([] { std::abort(); });
    worker.join();
  }
  std::abort();
}

// Delivers a message the way c_write_xlsx does; with_nul appends a NUL and
// more text, which the slot must turn into an empty message.
SEXP probe_raise_stored(SEXP message, SEXP with_nul) {
  const char* stored;
  {
    std::string text(R_CHAR(STRING_ELT(message, 0)));
    if (Rf_asLogical(with_nul) == TRUE) text += std::string(1, '\0') + "hidden";
    stored = tabweave::set_last_error(std::move(text));
  }
  Rf_error("%s", stored);
}

// Sets the soft limit of the address space to `bytes`; a value of 0 or less
// lifts it again (up to the hard limit).  TRUE when the limit took effect.
SEXP probe_limit_address_space(SEXP bytes) {
  struct rlimit limit;
  if (getrlimit(RLIMIT_AS, &limit) != 0) return Rf_ScalarLogical(FALSE);
  const double wanted = Rf_asReal(bytes);
  limit.rlim_cur = wanted > 0 ? static_cast<rlim_t>(wanted) : limit.rlim_max;
  return Rf_ScalarLogical(setrlimit(RLIMIT_AS, &limit) == 0 ? TRUE : FALSE);
}

void R_init_entry_probe(DllInfo* dll) {
  tabweave::remember_r_thread();

  failing_strings = R_make_altstring_class("tw_failing_strings", "entry_probe", dll);
  R_set_altrep_Length_method(failing_strings, probe_length);
  R_set_altvec_Dataptr_method(failing_strings, no_dataptr);
  R_set_altvec_Dataptr_or_null_method(failing_strings, no_dataptr_or_null);
  R_set_altstring_Elt_method(failing_strings, string_elt);

  failing_ints = R_make_altinteger_class("tw_failing_ints", "entry_probe", dll);
  R_set_altrep_Length_method(failing_ints, probe_length);
  R_set_altvec_Dataptr_method(failing_ints, no_dataptr);
  R_set_altvec_Dataptr_or_null_method(failing_ints, no_dataptr_or_null);
  R_set_altinteger_Elt_method(failing_ints, int_elt);
}

}  // extern "C"
