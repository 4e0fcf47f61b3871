# SPDX-FileCopyrightText: 2026 the hello authors
# SPDX-License-Identifier: MIT

# Configures and builds hello, and the probe that the ELF tests hold it to,
# once for each way a builder may ask for lazy binding, with the generator,
# configuration, compiler and link of the build under test, and fails
# unless the builder's choice wins in the program and the probe alike: each
# spelling of -z lazy in LDFLAGS, one in a response file, one in CXXFLAGS
# (which CMake passes to the link too; GCC's driver takes -Wl there), and
# one in this configuration's own link flags, which another
# configuration's must not change. Last, the builder's own -Wl,-z,now
# followed by -z lazy, where GCC and Clang differ: GCC hands the driver's
# -z options to the linker first.
# Each case states its link flags, and CXX_FLAGS are the compile flags.
include(${CMAKE_CURRENT_LIST_DIR}/own_build.cmake)
hello_own_build(builder_flags.cmake OWN_FLAGS
  NEEDS SOURCE_DIR WORK_DIR GENERATOR MULTI_CONFIG BUILD_TYPE CXX_COMPILER CXX_COMPILER_ID CXX_FLAGS HELLO_STATIC READELF)

file(REMOVE_RECURSE "${WORK_DIR}")
if(MULTI_CONFIG)
  set(outputs "${BUILD_TYPE}/")
endif()
string(TOUPPER "${BUILD_TYPE}" config)
if(config STREQUAL "DEBUG")
  set(other RELEASE)
else()
  set(other DEBUG)
endif()
file(MAKE_DIRECTORY "${WORK_DIR}")
file(WRITE "${WORK_DIR}/flags.txt" "-Wl,-z,lazy\n")
# Each case: the variable set, its value, and the binding it must give.
set(cases "CMAKE_EXE_LINKER_FLAGS|-z lazy|lazy" "CMAKE_EXE_LINKER_FLAGS|-Wl,-z,lazy|lazy"
  "CMAKE_EXE_LINKER_FLAGS|-Xlinker -z -Xlinker lazy|lazy" "CMAKE_EXE_LINKER_FLAGS|@${WORK_DIR}/flags.txt|lazy"
  "CMAKE_EXE_LINKER_FLAGS_${config}|-Wl,-z,lazy|lazy" "CMAKE_EXE_LINKER_FLAGS_${other}|-Wl,-z,lazy|immediate")
# Clang's driver refuses -z joined to its argument, and warns of -Wl
# options among those it compiles with.
if(CXX_COMPILER_ID STREQUAL "GNU")
  list(APPEND cases "CMAKE_EXE_LINKER_FLAGS|-zlazy|lazy" "CMAKE_CXX_FLAGS|${CXX_FLAGS} -Wl,-z,lazy|lazy"
    "CMAKE_EXE_LINKER_FLAGS|-Wl,-z,now -z lazy|immediate")
else()
  list(APPEND cases "CMAKE_EXE_LINKER_FLAGS|-Wl,-z,now -z lazy|lazy")
endif()
set(number 0)
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" case "${case}")
  list(GET case 0 variable)
  list(GET case 1 value)
  list(GET case 2 binding)
  math(EXPR number "${number} + 1")
  set(dir "${WORK_DIR}/${number}")
  execute_process(
    COMMAND "${CMAKE_COMMAND}" -S "${SOURCE_DIR}" -B "${dir}" -G "${GENERATOR}" -DCMAKE_BUILD_TYPE=${BUILD_TYPE}
      -DCMAKE_CXX_COMPILER=${CXX_COMPILER} "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}" "-D${variable}=${value}"
      -DHELLO_STATIC=${HELLO_STATIC} -DBUILD_TESTING=OFF
    OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  execute_process(
    COMMAND "${CMAKE_COMMAND}" --build "${dir}" --config "${BUILD_TYPE}" --target hello hello_link_probe
    COMMAND_ERROR_IS_FATAL ANY OUTPUT_QUIET)
  foreach(program IN ITEMS hello hello_link_probe)
    execute_process(COMMAND "${READELF}" -dW "${dir}/${outputs}${program}" OUTPUT_VARIABLE dynamic
      COMMAND_ERROR_IS_FATAL ANY)
    if(dynamic MATCHES "BIND_NOW" AND binding STREQUAL "lazy")
      message(FATAL_ERROR "with ${variable} \"${value}\", ${program} binds now:\n${dynamic}")
    elseif(NOT dynamic MATCHES "BIND_NOW" AND binding STREQUAL "immediate")
      message(FATAL_ERROR "with ${variable} \"${value}\", ${program} binds lazily:\n${dynamic}")
    endif()
  endforeach()
endforeach()
file(REMOVE_RECURSE "${WORK_DIR}")
message(STATUS "each way the builder asks for lazy binding wins, in the program and its probe alike")
