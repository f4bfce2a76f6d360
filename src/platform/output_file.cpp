// The parts of the destination file that are the same on every system:
// ownership of the handle moves with the object, and dropping an open file
// abandons it; committing is finishing, then putting the file in place.
// Opening, writing, finishing and the rename are per system.
#include "platform/output_file.h"

#include <utility>

namespace tabweave {
namespace platform {

OutputFile::~OutputFile() { abandon(); }

OutputFile::OutputFile(OutputFile&& other) noexcept
    : handle_(other.handle_),
      kind_(other.kind_),
      replaces_existing_(other.replaces_existing_),
      temporary_(std::move(other.temporary_)),
      destination_(std::move(other.destination_)) {
  other.handle_ = INVALID;
  other.temporary_.clear();
}

OutputFile& OutputFile::operator=(OutputFile&& other) noexcept {
  if (this != &other) {
    abandon();
    handle_ = other.handle_;
    kind_ = other.kind_;
    replaces_existing_ = other.replaces_existing_;
    temporary_ = std::move(other.temporary_);
    destination_ = std::move(other.destination_);
    other.handle_ = INVALID;
    other.temporary_.clear();
  }
  return *this;
}

int OutputFile::commit() noexcept {
  if (const int code = finish()) return code;
  if (kind_ != OutputKind::Replacement || temporary_.empty()) return 0;
  return put_in_place();
}

OutputFile OutputFile::adopt(intptr_t handle) noexcept {
  OutputFile file;
  file.handle_ = handle;
  file.kind_ = OutputKind::Stream;
  return file;
}

}  // namespace platform
}  // namespace tabweave
