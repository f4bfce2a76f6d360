// Test-only stand-in for the conversion, linked with the module's real entry
// routine, guarded call and message slot (helper-entry.R builds it as
// entry_boundary.so).  The path argument names what the "conversion" does,
// so every outcome the boundary must handle can be produced on demand,
// including faults that no real input triggers.  Each call holds a tracked
// object, so a test can check that it was destroyed before R took over.
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>

#include "lib/call_boundary.h"
#include "lib/entries.h"
#include "lib/r_api.h"
#include "common/internal_fault.h"

namespace {

int live = 0;
int destroyed = 0;

struct Tracked {
  Tracked() { ++live; }
  ~Tracked() {
    --live;
    ++destroyed;
  }
  Tracked(const Tracked&) = delete;
  Tracked& operator=(const Tracked&) = delete;
  std::string payload = std::string(4096, 'x');
};

}  // namespace

namespace tabweave {

CallOutcome convert_and_write(SEXP path, SEXP sheet, SEXP, SEXP) {
  const char* mode_text = R_CHAR(STRING_ELT(path, 0));
  const std::string mode(mode_text);
  Tracked held;
  if (mode == "success") return std::monostate{};
  if (mode == "argument") return ArgumentError{"data must be a data.frame or list"};
  if (mode == "write-percent") {
    return WriteError::message("100% %s %d %n done");
  }
  if (mode == "write-nul") {
    return WriteError::message(std::string("a\0b", 3));
  }
  if (mode == "os") return WriteError::from_os_code(13);
  if (mode == "interrupted") return WriteError::cancelled();
  if (mode == "fault") throw InternalFault("compress failed");
  if (mode == "bad-alloc") throw std::bad_alloc();
  if (mode == "runtime") throw std::runtime_error("100% detail that must not leak");
  if (mode == "int") throw 42;
  // R code run while the call holds objects: `sheet` is a function, called
  // under unwind_protect; any jump it makes (an error, a restart) must
  // destroy `held` before R continues.
  if (mode == "r-call") {
    const int answer = unwind_protect([&] {
      SEXP call = PROTECT(Rf_lang1(sheet));
      SEXP value = Rf_eval(call, R_GlobalEnv);
      UNPROTECT(1);
      return Rf_asInteger(value);
    });
    if (answer == 42) return std::monostate{};
    return ArgumentError{"the function did not return 42"};
  }
  // A C++ exception thrown inside a protected lambda is carried out of R's
  // frames and contained like any other fault.
  if (mode == "throw-inside") {
    unwind_protect([] { throw InternalFault("thrown under R_UnwindProtect"); });
  }
  throw std::logic_error("unknown mode");
}

}  // namespace tabweave

extern "C" SEXP boundary_counts(void) {
  SEXP out = Rf_allocVector(INTSXP, 2);
  INTEGER(out)[0] = live;
  INTEGER(out)[1] = destroyed;
  return out;
}

// The workbook entry is registered next to c_write_xlsx; the boundary tests
// never call it.
extern "C" SEXP c_write_workbook(SEXP, SEXP, SEXP) { return R_NilValue; }
