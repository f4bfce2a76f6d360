#include "writer/entry_copier.h"

#include <algorithm>
#include <chrono>
#include <string>
#include <utility>

#include "common/byte_buffer.h"
#include "common/internal_fault.h"
#include "writer/sheet_stream.h"

namespace tabweave {

namespace {

// Copied entries go through the file in pieces of this size.
constexpr size_t COPY_PIECE = size_t{1} << 20;
// The flags a copied entry keeps: DEFLATE options (bits 1-2) and UTF-8
// names (bit 11).  The data descriptor bit goes: the new local header holds
// the sizes.
constexpr uint16_t KEPT_FLAGS = 0x0806;
// The copying thread only reads and writes files.
constexpr size_t COPIER_STACK_BYTES = size_t{256} << 10;

ByteBuffer text_buffer(const std::string& text) {
  ByteBuffer out(text.size());
  out.append(text);
  return out;
}

}  // namespace

std::optional<WriteError> carry_entries(PackageStream& package, const platform::InputFile& source,
                                        const AppendPlan& plan, size_t begin, size_t end,
                                        std::vector<uint8_t>& piece, const InterruptPoll& stop) {
  if (piece.size() < COPY_PIECE) piece.resize(COPY_PIECE);
  for (size_t s = begin; s < end; ++s) {
    const PlannedEntry& step = plan.entries[s];
    const ZipEntryInfo& old = plan.directory.entries[step.entry];
    switch (step.fate) {
      case EntryFate::Drop:
        break;
      case EntryFate::ReplaceSheet:
        throw InternalFault("a sheet made anew among the entries carried over");
      case EntryFate::Rewrite: {
        std::vector<PackageEntry> part;
        push_stored_entry(part, old.name, text_buffer(step.text));
        if (std::optional<WriteError> error = package.add(part[0])) return error;
        break;
      }
      case EntryFate::Copy: {
        CentralRecord record;
        record.name = old.name;
        record.compressed_size = old.compressed_size;
        record.uncompressed_size = old.uncompressed_size;
        record.crc32 = old.crc32;
        record.method = old.method;
        record.flags = static_cast<uint16_t>(old.flags & KEPT_FLAGS);
        if (std::optional<WriteError> error = package.begin_copied(record)) return error;
        uint64_t at = old.data_offset;
        uint64_t left = old.compressed_size;
        while (left > 0) {
          if (stop.requested()) return WriteError::cancelled();
          const size_t n = static_cast<size_t>(std::min<uint64_t>(left, piece.size()));
          if (const int code = source.read_at(at, piece.data(), n)) {
            if (code < 0) {
              return WriteError::message("the workbook being added to was cut short while "
                                         "it was read (entry '" + old.name + "')");
            }
            return WriteError::from_os_code(code);
          }
          if (std::optional<WriteError> error = package.append_copied(piece.data(), n)) {
            return error;
          }
          at += n;
          left -= n;
        }
        break;
      }
    }
  }
  return std::nullopt;
}

namespace {
// The copying thread never asks the user's interrupt (the host's call, for
// its own thread only): it asks the flag the caller sets on it.
bool stop_flag_set(void* flag) {
  return static_cast<const std::atomic<bool>*>(flag)->load(std::memory_order_relaxed);
}
}  // namespace

EntryCopier::~EntryCopier() {
  if (!joinable_) return;
  stop_.store(true, std::memory_order_relaxed);
  platform::join_thread(thread_);
}

void EntryCopier::start() noexcept {
  if (count_ == 0 || joinable_ || finished_) return;
  joinable_ = platform::start_thread(COPIER_STACK_BYTES, &EntryCopier::run, this, &thread_);
}

void EntryCopier::run(void* self) {
  auto* copier = static_cast<EntryCopier*>(self);
  std::optional<WriteError> outcome;
  // Nothing may leave a thread: a fault becomes the write's error.
  try {
    std::vector<uint8_t> piece;
    const InterruptPoll stop{&stop_flag_set, &copier->stop_};
    outcome = carry_entries(copier->package_, copier->source_, copier->plan_, 0, copier->count_,
                            piece, stop);
  } catch (const std::exception& fault) {
    outcome = WriteError::message(std::string("internal error while copying: ") + fault.what());
  } catch (...) {
    outcome = WriteError::message("internal error while copying");
  }
  const std::lock_guard<std::mutex> lock(copier->mutex_);
  copier->error_ = std::move(outcome);
  copier->done_ = true;
  copier->done_signal_.notify_one();
}

std::optional<WriteError> EntryCopier::finish(const InterruptPoll& interrupt) {
  if (finished_) return error_;
  finished_ = true;
  if (!joinable_) {
    if (count_ > 0) {
      std::vector<uint8_t> piece;
      error_ = carry_entries(package_, source_, plan_, 0, count_, piece, interrupt);
    }
    return error_;
  }
  // The user's interrupt is asked here, on the caller's thread, before the
  // wait and between its steps: a copy interrupted ends as cancelled at its
  // next piece, and one that ended meanwhile is cancelled all the same.
  bool interrupted = interrupt.requested();
  for (;;) {
    if (interrupted) stop_.store(true, std::memory_order_relaxed);
    std::unique_lock<std::mutex> lock(mutex_);
    if (done_signal_.wait_for(lock, std::chrono::milliseconds(INTERRUPT_POLL_MS),
                              [this] { return done_; })) {
      break;
    }
    lock.unlock();
    if (!interrupted) interrupted = interrupt.requested();
  }
  platform::join_thread(thread_);
  joinable_ = false;
  if (interrupted) error_ = WriteError::cancelled();
  return error_;
}

}  // namespace tabweave
