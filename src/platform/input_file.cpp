/*
 * Moving hands the open handle over and leaves the source closed, so that one object alone closes
 * it.
 */
#include "platform/input_file.h"

#include <utility>

namespace tabweave {
namespace platform {

InputFile::~InputFile() { close(); }

InputFile::InputFile(InputFile&& other) noexcept
    : handle_(std::exchange(other.handle_, INVALID)), size_(other.size_), regular_(other.regular_) {}

InputFile& InputFile::operator=(InputFile&& other) noexcept {
  // Without this check a self-move would close the handle it keeps.
  if (this != &other) {
    close();
    handle_ = std::exchange(other.handle_, INVALID);
    size_ = other.size_;
    regular_ = other.regular_;
  }
  return *this;
}

}  // namespace platform
}  // namespace tabweave
