# {fmt} (header-only use of its Dragonbox shortest-digits search, about three
# times as fast as std::to_chars for doubles): the one detection for the
# CMake builds.  TABWEAVE_WITH_FMT=OFF, or TABWEAVE_NO_FMT=1 in the
# environment as for the R build's configure, gives the std::to_chars build.
include(${CMAKE_CURRENT_LIST_DIR}/tabweave_env_option.cmake)
tabweave_env_option(TABWEAVE_WITH_FMT TABWEAVE_NO_FMT "Use {fmt}'s Dragonbox for double texts when available")

# Compiles `target` (and what links it) with {fmt}'s headers when they are
# wanted, found and offer the digit search used; otherwise doubles get their
# digits from std::to_chars.  The text is the same either way.
function(tabweave_use_fmt target)
  find_path(FMT_INCLUDE_DIR fmt/format.h)
  if(TABWEAVE_WITH_FMT AND FMT_INCLUDE_DIR)
    include(CheckCXXSourceCompiles)
    set(CMAKE_REQUIRED_INCLUDES ${FMT_INCLUDE_DIR})
    set(CMAKE_REQUIRED_FLAGS -std=c++17)
    check_cxx_source_compiles([=[
#define FMT_HEADER_ONLY
#include <fmt/format.h>
int main() { auto d = fmt::detail::dragonbox::to_decimal(0.1); return d.exponent == -1 ? 0 : 1; }
]=] TABWEAVE_FMT_DRAGONBOX_WORKS)
  endif()
  if(TABWEAVE_WITH_FMT AND FMT_INCLUDE_DIR AND TABWEAVE_FMT_DRAGONBOX_WORKS)
    target_compile_definitions(${target} PUBLIC TABWEAVE_HAVE_FMT)
    target_include_directories(${target} SYSTEM PUBLIC ${FMT_INCLUDE_DIR})
    message(STATUS "tabweave: ${target} uses {fmt}'s Dragonbox for double texts")
  else()
    message(STATUS "tabweave: ${target} uses std::to_chars for double texts")
  endif()
endfunction()
