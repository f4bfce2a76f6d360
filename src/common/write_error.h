// The writer's error value: a message, an operating-system code, or the
// caller's request to stop.
#ifndef TABWEAVE_COMMON_WRITE_ERROR_H
#define TABWEAVE_COMMON_WRITE_ERROR_H

#include <string>

namespace tabweave {

class WriteError {
 public:
  static WriteError message(std::string text);
  static WriteError from_os_code(int code);
  // The caller's interrupt poll asked to stop: the host reports an interrupt,
  // not a failure.
  static WriteError cancelled();

  bool is_cancelled() const { return cancelled_; }
  // The system's code, or 0 for an error made from a message.
  int os_code() const { return os_code_; }

  // The message, or "<system text> (os error <code>)".
  std::string display() const;

 private:
  bool has_os_code_ = false;
  bool cancelled_ = false;
  int os_code_ = 0;
  std::string message_;
};

}  // namespace tabweave

#endif
