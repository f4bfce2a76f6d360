// The parts of the destination file that are the same on every system:
// ownership of the handle moves with the object, and dropping an open file
// abandons it; committing is finishing, then putting the file in place.
// Opening, writing, finishing and the rename are per system.
#include "platform/output_file.h"

#include <memory>
#include <new>
#include <utility>

#include "platform/file_sync.h"

namespace tabweave {
namespace platform {

OutputFile::~OutputFile() { abandon(); }

OutputFile::OutputFile(OutputFile&& other) noexcept
    : handle_(other.handle_),
      kind_(other.kind_),
      replaces_existing_(other.replaces_existing_),
      temporary_(std::move(other.temporary_)),
      destination_(std::move(other.destination_)),
      background_sync_(std::move(other.background_sync_)) {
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
    background_sync_ = std::move(other.background_sync_);
    other.handle_ = INVALID;
    other.temporary_.clear();
  }
  return *this;
}

void OutputFile::sync_ahead() noexcept {
  if (handle_ == INVALID || kind_ != OutputKind::Replacement || !replaces_existing_) return;
  if (!background_sync_) {
    try {
      background_sync_ = std::make_unique<BackgroundSync>();
    } catch (const std::bad_alloc&) {
      // Without memory for it the last sync does all the work, as it
      // would anyway.
      return;
    }
  }
  background_sync_->start(handle_);
}

int OutputFile::end_background_sync() noexcept {
  if (!background_sync_) return 0;
  const int code = background_sync_->wait();
  background_sync_.reset();
  return code;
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
