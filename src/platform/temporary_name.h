// The parts of a temporary file's name that every system shares.
#ifndef TABWEAVE_PLATFORM_TEMPORARY_NAME_H
#define TABWEAVE_PLATFORM_TEMPORARY_NAME_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace tabweave {
namespace platform {

// Room left for the destination's name within a 255-unit file name.
inline constexpr size_t MAX_BASE_IN_TEMPORARY = 200;

// Six characters of [a-z0-9] from a clock reading, the process id and a
// per-process counter, mixed so that calls close in time and processes with
// near ids differ.  Uniqueness is still checked by the exclusive create.
std::string temporary_suffix(uint64_t clock, uint64_t process);

// `base` cut to MAX_BASE_IN_TEMPORARY bytes at a UTF-8 character boundary.
std::string short_base(const std::string& base);

}  // namespace platform
}  // namespace tabweave

#endif
