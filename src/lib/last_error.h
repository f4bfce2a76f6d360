// The per-thread slot that keeps a failed call's message alive while R's
// error routine (which never returns) formats it.
#ifndef TABWEAVE_LIB_LAST_ERROR_H
#define TABWEAVE_LIB_LAST_ERROR_H

#include <string>

namespace tabweave {

// Stores the message in the calling thread's slot, replacing (and releasing)
// the one held before, and returns its NUL-terminated text.  A message with
// a NUL byte inside cannot be shown whole and is stored empty.  The address
// stays valid until the next store on this thread or the thread's end.
const char* set_last_error(std::string message);

}  // namespace tabweave

#endif
