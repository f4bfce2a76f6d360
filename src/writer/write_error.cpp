/*
 * Builds error values from either a chosen kind with its text or an OS code, which is classified
 * at once but worded only on display.
 */
#include "writer/write_error.h"

#include <utility>

#include "platform/os_error.h"

namespace tabweave {

namespace {

WriteErrorKind kind_for_os_code(int code) {
  switch (platform::classify_os_error(code)) {
    case platform::OsErrorClass::Interrupted:
      return WriteErrorKind::Interrupted;
    case platform::OsErrorClass::NotFound:
      return WriteErrorKind::NotFound;
    case platform::OsErrorClass::PermissionDenied:
      return WriteErrorKind::PermissionDenied;
    case platform::OsErrorClass::Other:
      break;
  }
  // Reached for Other and for a value no case names, so every code gets a kind.
  return WriteErrorKind::Other;
}

}  // namespace

WriteError WriteError::message(WriteErrorKind kind, std::string text) {
  WriteError error;
  error.kind_ = kind;
  error.message_ = std::move(text);
  return error;
}

WriteError WriteError::from_os_code(int code) {
  WriteError error;
  // message_ stays empty on this path; display() must not rely on it.
  error.kind_ = kind_for_os_code(code);
  error.has_os_code_ = true;
  error.os_code_ = code;
  return error;
}

std::string WriteError::display() const {
  // The flag decides, not the code: an error built from code 0 still ends in "(os error 0)".
  if (!has_os_code_) return message_;
  std::string text = platform::os_error_text(os_code_);
  text += " (os error ";
  text += std::to_string(os_code_);
  text += ')';
  return text;
}

}  // namespace tabweave
