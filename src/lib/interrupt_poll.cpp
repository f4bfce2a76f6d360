#include "lib/interrupt_poll.h"

#include "lib/r_api.h"

// R's signal entry for a pending interrupt (Rinterface.h, which also
// declares the front-end hooks).
extern "C" void Rf_onintr(void);

namespace tabweave {

namespace {

void check_interrupt(void*) { R_CheckUserInterrupt(); }

bool interrupt_requested(void*) { return R_ToplevelExec(&check_interrupt, nullptr) == FALSE; }

}  // namespace

InterruptPoll r_interrupt_poll() { return InterruptPoll{&interrupt_requested, nullptr}; }

void raise_interrupt() {
  Rf_onintr();
  // Rf_onintr returns only while interrupts are suspended; the interrupt is
  // then pending again and R takes it when they resume.  Leave the call
  // with an error in the meantime, since the write did not happen.
  Rf_error("%s", "tabweave write interrupted");
}

}  // namespace tabweave
