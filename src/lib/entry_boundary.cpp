#include "lib/entry_boundary.h"

#include "lib/last_error.h"

namespace tabweave {

namespace {

constexpr char PANIC_MESSAGE[] = "tabweave panic during serialization";
constexpr char WRITE_ERROR_PREFIX[] = "tabweave write error: ";

}  // namespace

std::string write_error_message(const WriteError& error) {
  std::string message = WRITE_ERROR_PREFIX;
  message += error.display();
  return message;
}

namespace boundary_detail {

const char* store_message(Ending ending, std::string message) noexcept {
  try {
    if (ending == Ending::Panic || ending == Ending::OutOfMemory) message = PANIC_MESSAGE;
    return set_last_error(std::move(message));
  } catch (...) {
    // No memory left even for the message: a static text never dangles.
    return PANIC_MESSAGE;
  }
}

}  // namespace boundary_detail

}  // namespace tabweave
