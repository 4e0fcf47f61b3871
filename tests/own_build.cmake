# SPDX-FileCopyrightText: 2026 the hello authors
# SPDX-License-Identifier: MIT

# For the scripts that configure and build hello of their own. Fails unless
# each variable named after the script's name is defined, and makes the
# builds their own: not jobs of the make that runs the script, whose
# jobserver they could not reach. With OWN_FLAGS, the script states every
# build's compile and link flags, and none come from the environment.
function(hello_own_build script)
  cmake_parse_arguments(PARSE_ARGV 1 arg "OWN_FLAGS" "" "NEEDS")
  foreach(var IN LISTS arg_NEEDS)
    if(NOT DEFINED ${var})
      message(FATAL_ERROR "${script} needs -D${var}=...")
    endif()
  endforeach()
  set(cleared MAKEFLAGS MFLAGS MAKELEVEL)
  if(arg_OWN_FLAGS)
    list(APPEND cleared CXXFLAGS LDFLAGS)
  endif()
  foreach(var IN LISTS cleared)
    unset(ENV{${var}})
  endforeach()
endfunction()
