// The writer's error value: a kind plus a message or an OS error code.
#ifndef TABWEAVE_WRITER_WRITE_ERROR_H
#define TABWEAVE_WRITER_WRITE_ERROR_H

#include <string>

namespace tabweave {

enum class WriteErrorKind {
  InvalidInput,  // a limit violation
  WriteZero,     // an output that accepted no bytes
  Interrupted,   // EINTR (retried, never returned; none on Windows)
  NotFound,
  PermissionDenied,
  Cancelled,     // the caller's interrupt poll asked to stop
  Other,         // any other operating-system code
};

class WriteError {
 public:
  static WriteError message(WriteErrorKind kind, std::string text);
  static WriteError from_os_code(int code);

  WriteErrorKind kind() const { return kind_; }
  bool has_os_code() const { return has_os_code_; }
  int os_code() const { return os_code_; }

  // The message, or "<system text> (os error <code>)".
  std::string display() const;

 private:
  WriteErrorKind kind_ = WriteErrorKind::Other;
  bool has_os_code_ = false;
  int os_code_ = 0;
  std::string message_;
};

}  // namespace tabweave

#endif
