# An option that is ON unless `env_var`=1 in the environment turns it off:
# the R build's configure reads the same variables.
macro(tabweave_env_option name env_var doc)
  if(DEFINED ENV{${env_var}} AND "$ENV{${env_var}}" STREQUAL "1")
    option(${name} "${doc}" OFF)
  else()
    option(${name} "${doc}" ON)
  endif()
endmacro()
