#include "deflate/compressor.h"

#include <atomic>

namespace tabweave {

namespace {

// What tests put in place of make_compressor's choice (declared for them in
// their support headers, not in ours).
using CompressorFactory = std::unique_ptr<Compressor> (*)(uint32_t level);
std::atomic<CompressorFactory> factory_for_testing{nullptr};

}  // namespace

void set_compressor_factory_for_testing(CompressorFactory factory);

std::unique_ptr<Compressor> make_compressor_on(CompressorBackend backend, uint32_t level,
                                               size_t slice) {
  return backend == CompressorBackend::Isal ? make_isal_compressor(level, slice)
                                            : make_zlib_compressor(level, slice);
}

bool compressor_uses_isal() {
#ifdef TABWEAVE_HAVE_ISAL
  return true;
#else
  return false;
#endif
}

std::unique_ptr<Compressor> make_compressor(uint32_t level) {
  if (CompressorFactory factory = factory_for_testing.load(std::memory_order_acquire)) {
    return factory(level);
  }
  if (compressor_uses_isal() && level >= 1 && level <= 3) {
    return make_compressor_on(CompressorBackend::Isal, level);
  }
  return make_zlib_compressor(level);
}

std::unique_ptr<Compressor> renew_compressor(std::unique_ptr<Compressor> previous,
                                             uint32_t level) {
  if (previous && factory_for_testing.load(std::memory_order_acquire) == nullptr &&
      previous->restart()) {
    return previous;
  }
  previous.reset();  // its memory is free before the new one takes some
  return make_compressor(level);
}

void set_compressor_factory_for_testing(CompressorFactory factory) {
  factory_for_testing.store(factory, std::memory_order_release);
}

}  // namespace tabweave
