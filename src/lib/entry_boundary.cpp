#include "lib/entry_boundary.h"

#include "lib/last_error.h"

namespace tabweave {

namespace {

constexpr char PANIC_MESSAGE[] = "tabweave panic during serialization";
constexpr char WRITE_ERROR_PREFIX[] = "tabweave write error: ";
// An allocation failure says so: it is the one fault the user can act on.
constexpr char OUT_OF_MEMORY_MESSAGE[] = "tabweave write error: out of memory";

}  // namespace

std::string write_error_message(const WriteError& error) {
  if (error.is_cancelled()) throw WriteInterrupted{};
  std::string message = WRITE_ERROR_PREFIX;
  message += error.display();
  return message;
}

namespace boundary_detail {

const char* store_message(Ending ending, std::string message) noexcept {
  try {
    if (ending == Ending::Panic) message = PANIC_MESSAGE;
    if (ending == Ending::OutOfMemory) message = OUT_OF_MEMORY_MESSAGE;
    return set_last_error(std::move(message));
  } catch (...) {
    // No memory left even for the message: a static text never dangles.
    return ending == Ending::Panic ? PANIC_MESSAGE : OUT_OF_MEMORY_MESSAGE;
  }
}

}  // namespace boundary_detail

}  // namespace tabweave
