# Intel ISA-L (fast DEFLATE for levels 1-3): the one detection for the CMake
# builds (the core with its tests and benchmarks, and the fuzz targets).
# TABWEAVE_WITH_ISAL=OFF, or TABWEAVE_NO_ISAL=1 in the environment as for the
# R build's configure, gives the zlib-only build.
include(${CMAKE_CURRENT_LIST_DIR}/tabweave_env_option.cmake)
tabweave_env_option(TABWEAVE_WITH_ISAL TABWEAVE_NO_ISAL "Use Intel ISA-L for levels 1-3 when available")

# Compiles and links `target` (and what links it) against ISA-L when it is
# wanted and found; otherwise every level uses zlib.
function(tabweave_use_isal target)
  find_path(ISAL_INCLUDE_DIR isa-l/igzip_lib.h)
  find_library(ISAL_LIBRARY isal)
  if(TABWEAVE_WITH_ISAL AND ISAL_INCLUDE_DIR AND ISAL_LIBRARY)
    target_compile_definitions(${target} PUBLIC TABWEAVE_HAVE_ISAL)
    target_include_directories(${target} PUBLIC ${ISAL_INCLUDE_DIR})
    target_link_libraries(${target} PUBLIC ${ISAL_LIBRARY})
    message(STATUS "tabweave: ${target} uses ISA-L for levels 1-3")
  else()
    message(STATUS "tabweave: ${target} uses zlib for every level")
  endif()
endfunction()
