#include "lib/last_error.h"

#include <memory>
#include <utility>

namespace tabweave {

namespace {

// Created on a thread's first store; the thread_local destructor releases
// the slot and its message when the thread ends.
thread_local std::unique_ptr<std::string> last_error;

}  // namespace

const char* set_last_error(std::string message) {
  if (message.find('\0') != std::string::npos) message.clear();
  if (!last_error) last_error = std::make_unique<std::string>();
  // std::string keeps a NUL after its last byte, so c_str() is the
  // terminated form without a second copy.
  *last_error = std::move(message);
  return last_error->c_str();
}

}  // namespace tabweave
