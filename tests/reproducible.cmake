# SPDX-FileCopyrightText: 2026 the hello authors
# SPDX-License-Identifier: MIT

# Builds hello from two copies of the sources in differently named
# directories, each built in a differently named directory of its own, with
# the generator, configuration and compiler of the build under test, and
# fails unless the program and the line writer's library come out byte for
# byte the same.
include(${CMAKE_CURRENT_LIST_DIR}/own_build.cmake)
hello_own_build(reproducible.cmake
  NEEDS SOURCE_DIR WORK_DIR GENERATOR MULTI_CONFIG BUILD_TYPE CXX_COMPILER CXX_FLAGS HELLO_STATIC)

file(REMOVE_RECURSE "${WORK_DIR}")
if(MULTI_CONFIG)
  set(outputs "${BUILD_TYPE}/")
endif()
set(products "${outputs}hello" "${outputs}libhello_core.a")
foreach(copy first second-copy)
  set(dir "${WORK_DIR}/${copy}")
  file(MAKE_DIRECTORY "${dir}")
  file(COPY "${SOURCE_DIR}/CMakeLists.txt" "${SOURCE_DIR}/cmake" "${SOURCE_DIR}/src" "${SOURCE_DIR}/man"
    DESTINATION "${dir}")
  execute_process(
    COMMAND "${CMAKE_COMMAND}" -S "${dir}" -B "${dir}/build-of-${copy}" -G "${GENERATOR}"
      -DCMAKE_BUILD_TYPE=${BUILD_TYPE} -DCMAKE_CXX_COMPILER=${CXX_COMPILER} "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}"
      -DHELLO_STATIC=${HELLO_STATIC} -DBUILD_TESTING=OFF
    COMMAND_ERROR_IS_FATAL ANY OUTPUT_QUIET)
  execute_process(COMMAND "${CMAKE_COMMAND}" --build "${dir}/build-of-${copy}" --config "${BUILD_TYPE}"
    COMMAND_ERROR_IS_FATAL ANY OUTPUT_QUIET)
endforeach()

foreach(product IN LISTS products)
  execute_process(
    COMMAND "${CMAKE_COMMAND}" -E compare_files
      "${WORK_DIR}/first/build-of-first/${product}" "${WORK_DIR}/second-copy/build-of-second-copy/${product}"
    RESULT_VARIABLE differ)
  if(differ)
    message(FATAL_ERROR "${product} built in two directories differs")
  endif()
endforeach()
file(REMOVE_RECURSE "${WORK_DIR}")
message(STATUS "hello and its library built in two directories are byte-identical")
