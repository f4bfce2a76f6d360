// Integer and double texts of number cells.
#ifndef TABWEAVE_XML_NUMBER_TEXT_H
#define TABWEAVE_XML_NUMBER_TEXT_H

#include <cstdint>

#include "xml/byte_buffer.h"

namespace tabweave {

void write_i64_decimal(ByteBuffer& out, int64_t value);

// Shortest round-trip text of a finite double, e.g. "3.0", "0.1", "1e16".
void write_f64_text(ByteBuffer& out, double value);

}  // namespace tabweave

#endif
