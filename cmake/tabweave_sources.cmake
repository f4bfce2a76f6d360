# Reads src/sources.mk, the one list of native sources that R's build also
# uses, into PLATFORM_SOURCES, COMMON_SOURCES, XML_SOURCES and WRITER_SOURCES (absolute
# paths), and reconfigures when the list changes.
function(tabweave_read_sources root)
  set(list_file ${root}/src/sources.mk)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${list_file})
  file(READ ${list_file} mk)
  string(REGEX REPLACE "\\\\\n" " " mk "${mk}")
  foreach(var PLATFORM_SOURCES COMMON_SOURCES XML_SOURCES WRITER_SOURCES)
    string(REGEX MATCH "${var} = [^\n]*" line "${mk}")
    string(REGEX REPLACE "^${var} = " "" line "${line}")
    separate_arguments(items UNIX_COMMAND "${line}")
    set(result "")
    foreach(item ${items})
      list(APPEND result ${root}/src/${item})
    endforeach()
    set(${var} ${result} PARENT_SCOPE)
  endforeach()
endfunction()
