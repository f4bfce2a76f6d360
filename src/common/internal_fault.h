// A broken expectation inside the module.  Thrown, never returned; the host
// boundary reports every one with the same fixed message.
#ifndef TABWEAVE_COMMON_INTERNAL_FAULT_H
#define TABWEAVE_COMMON_INTERNAL_FAULT_H

#include <stdexcept>
#include <string>

namespace tabweave {

class InternalFault : public std::runtime_error {
 public:
  explicit InternalFault(const std::string& what) : std::runtime_error(what) {}
};

}  // namespace tabweave

#endif
