#include "lib/unwind_protect.h"

#include <csetjmp>

namespace tabweave {

namespace {

SEXP token = nullptr;

// R_UnwindProtect's clean-up runs after R has closed its context.  On a jump
// it returns to call_protected through longjmp; otherwise R_UnwindProtect
// would continue the jump itself, straight through our frames.
void on_r_exit(void* back, Rboolean jump) {
  if (jump) std::longjmp(*static_cast<std::jmp_buf*>(back), 1);
}

}  // namespace

SEXP unwind_token() {
  // Assigned only once made and preserved, so a failure while making it
  // leaves no half-built state behind.
  if (token == nullptr) {
    SEXP made = R_MakeUnwindCont();
    R_PreserveObject(made);
    token = made;
  }
  return token;
}

void resume_unwind() { R_ContinueUnwind(unwind_token()); }

namespace unwind_detail {

// Only plain data lives in this frame around setjmp.
bool call_protected(SEXP (*fn)(void*), void* data) {
  SEXP cont = unwind_token();
  std::jmp_buf back;
  if (setjmp(back)) return true;
  // The callbacks return R_NilValue: the token keeps no result alive.
  R_UnwindProtect(fn, data, &on_r_exit, &back, cont);
  return false;
}

}  // namespace unwind_detail

}  // namespace tabweave
