// Hooks the core keeps for its tests only.  They are defined in the core's
// sources but declared here, so that no production header offers them.
#ifndef TABWEAVE_TESTS_TEST_SEAMS_H
#define TABWEAVE_TESTS_TEST_SEAMS_H

#include <cstdint>
#include <memory>

#include "deflate/compressor.h"

namespace tabweave {

// src/deflate/compressor.cpp: replaces the factory behind make_compressor, to
// inject failures or a stand-in; nullptr restores the default.
using CompressorFactory = std::unique_ptr<Compressor> (*)(uint32_t level);
void set_compressor_factory_for_testing(CompressorFactory factory);

// src/xml/column_letters.cpp: how many times the process-wide column-letter
// table has been built (0 before first use, 1 after).
unsigned column_letter_table_builds() noexcept;

}  // namespace tabweave

#endif
