// Ctrl-C during a write: how the writer asks R, and how the call ends.
#ifndef TABWEAVE_LIB_INTERRUPT_POLL_H
#define TABWEAVE_LIB_INTERRUPT_POLL_H

#include "writer/write_options.h"

namespace tabweave {

// A poll for the writer (called on R's thread only): true once the user has
// asked to interrupt.  R's own check leaves by longjmp when it finds an
// interrupt; it runs inside R_ToplevelExec, which stops that jump, so it
// never crosses the writer's C++ frames.  The interrupt is thereby
// consumed: the call must end with raise_interrupt().
InterruptPoll r_interrupt_poll();

// Thrown by the entry code for a write the user stopped; the entry boundary
// raises R's interrupt once the call's objects are gone.
struct WriteInterrupted {};

// Raises R's interrupt condition (what Ctrl-C raises).  Does not return;
// call it only when no C++ object of the call is alive.
[[noreturn]] void raise_interrupt();

}  // namespace tabweave

#endif
