/*
 * Builds error values that keep either a text or a bare system code; the code becomes readable
 * text only when display() is called.
 */
#include "common/write_error.h"

#include <utility>

#include "platform/os_error.h"

namespace tabweave {

WriteError WriteError::message(std::string text) {
  WriteError error;
  error.message_ = std::move(text);
  return error;
}

WriteError WriteError::from_os_code(int code) {
  WriteError error;
  error.has_os_code_ = true;
  error.os_code_ = code;
  return error;
}

WriteError WriteError::cancelled() {
  WriteError error = message("write interrupted");
  error.cancelled_ = true;
  return error;
}

std::string WriteError::display() const {
  // The flag decides, not the code's value: from_os_code(0) still ends in " (os error 0)".
  if (!has_os_code_) return message_;
  std::string text = platform::os_error_text(os_code_);
  text += " (os error ";
  text += std::to_string(os_code_);
  text += ')';
  return text;
}

}  // namespace tabweave
