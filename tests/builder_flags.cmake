# SPDX-FileCopyrightText: 2026 the hello authors
# SPDX-License-Identifier: MIT

# Configures and builds hello once for each spelling of -z lazy that a
# builder may give in LDFLAGS, with the generator, configuration, compiler
# and link of the build under test, and fails unless the builder's lazy
# binding wins in the program and configure expects it of the program. Last,
# the builder's own -Wl,-z,now followed by -z lazy, where GCC and Clang
# differ: GCC hands the driver's -z options to the linker first.
foreach(var SOURCE_DIR WORK_DIR GENERATOR MULTI_CONFIG BUILD_TYPE CXX_COMPILER CXX_COMPILER_ID CXX_FLAGS HELLO_STATIC
    READELF)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "builder_flags.cmake needs -D${var}=...")
  endif()
endforeach()

# The builds below are of their own, not jobs of the make that runs this,
# whose jobserver they could not reach.
foreach(var MAKEFLAGS MFLAGS MAKELEVEL)
  unset(ENV{${var}})
endforeach()

file(REMOVE_RECURSE "${WORK_DIR}")
if(MULTI_CONFIG)
  set(outputs "${BUILD_TYPE}/")
endif()
set(cases "-z lazy|lazy" "-Wl,-z,lazy|lazy" "-Xlinker -z -Xlinker lazy|lazy")
# Clang's driver refuses -z joined to its argument.
if(CXX_COMPILER_ID STREQUAL "GNU")
  list(APPEND cases "-zlazy|lazy" "-Wl,-z,now -z lazy|immediate")
else()
  list(APPEND cases "-Wl,-z,now -z lazy|lazy")
endif()
set(number 0)
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" case "${case}")
  list(GET case 0 spelling)
  list(GET case 1 binding)
  math(EXPR number "${number} + 1")
  set(dir "${WORK_DIR}/${number}")
  execute_process(
    COMMAND "${CMAKE_COMMAND}" -S "${SOURCE_DIR}" -B "${dir}" -G "${GENERATOR}" -DCMAKE_BUILD_TYPE=${BUILD_TYPE}
      -DCMAKE_CXX_COMPILER=${CXX_COMPILER} "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}"
      "-DCMAKE_EXE_LINKER_FLAGS=${spelling}" -DHELLO_STATIC=${HELLO_STATIC} -DBUILD_TESTING=OFF
    OUTPUT_VARIABLE configured COMMAND_ERROR_IS_FATAL ANY)
  if(NOT configured MATCHES "The ELF tests expect [^\n]*${binding} binding")
    message(FATAL_ERROR "with LDFLAGS \"${spelling}\", configure does not expect ${binding} binding:\n${configured}")
  endif()
  execute_process(COMMAND "${CMAKE_COMMAND}" --build "${dir}" --config "${BUILD_TYPE}" --target hello
    COMMAND_ERROR_IS_FATAL ANY OUTPUT_QUIET)
  execute_process(COMMAND "${READELF}" -dW "${dir}/${outputs}hello" OUTPUT_VARIABLE dynamic COMMAND_ERROR_IS_FATAL ANY)
  if(dynamic MATCHES "BIND_NOW" AND binding STREQUAL "lazy")
    message(FATAL_ERROR "with LDFLAGS \"${spelling}\", hello binds now:\n${dynamic}")
  elseif(NOT dynamic MATCHES "BIND_NOW" AND binding STREQUAL "immediate")
    message(FATAL_ERROR "with LDFLAGS \"${spelling}\", hello binds lazily:\n${dynamic}")
  endif()
endforeach()
file(REMOVE_RECURSE "${WORK_DIR}")
message(STATUS "each spelling of the builder's -z lazy wins, and the ELF tests expect what the linker is given")
