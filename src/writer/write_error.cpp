#include "writer/write_error.h"

#include <cerrno>
#include <cstring>
#include <utility>

namespace tabweave {

namespace {

// strerror_r comes in two flavours: the GNU one returns the text (which may
// or may not live in our buffer), the XSI one returns 0 and fills the buffer.
[[maybe_unused]] const char* strerror_result(const char* text, const char*) { return text; }
[[maybe_unused]] const char* strerror_result(int rc, const char* buffer) {
  return rc == 0 ? buffer : nullptr;
}

std::string os_error_text(int code) {
  char buffer[256];
  buffer[0] = '\0';
  const char* text = strerror_result(strerror_r(code, buffer, sizeof buffer), buffer);
  std::string result = (text != nullptr && text[0] != '\0') ? text : "Unknown error";
  size_t end = result.size();
  while (end > 0) {
    const char c = result[end - 1];
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\v' && c != '\f') break;
    --end;
  }
  result.resize(end);
  return result;
}

WriteErrorKind kind_for_os_code(int code) {
  switch (code) {
    case EINTR:
      return WriteErrorKind::Interrupted;
    case ENOENT:
      return WriteErrorKind::NotFound;
    case EACCES:
    case EPERM:
      return WriteErrorKind::PermissionDenied;
    default:
      return WriteErrorKind::Other;
  }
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
  error.kind_ = kind_for_os_code(code);
  error.has_os_code_ = true;
  error.os_code_ = code;
  return error;
}

std::string WriteError::display() const {
  if (!has_os_code_) return message_;
  std::string text = os_error_text(os_code_);
  text += " (os error ";
  text += std::to_string(os_code_);
  text += ')';
  return text;
}

}  // namespace tabweave
