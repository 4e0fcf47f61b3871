# Builds hello from two copies of the sources in differently named
# directories and fails unless the two binaries are byte for byte the same.
foreach(var SOURCE_DIR WORK_DIR BUILD_TYPE CXX_COMPILER HELLO_STATIC)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "reproducible.cmake needs -D${var}=...")
  endif()
endforeach()

file(REMOVE_RECURSE "${WORK_DIR}")
foreach(copy first second-copy)
  set(dir "${WORK_DIR}/${copy}")
  file(MAKE_DIRECTORY "${dir}")
  file(COPY "${SOURCE_DIR}/CMakeLists.txt" "${SOURCE_DIR}/src" "${SOURCE_DIR}/man" DESTINATION "${dir}")
  execute_process(
    COMMAND "${CMAKE_COMMAND}" -S "${dir}" -B "${dir}/build"
      -DCMAKE_BUILD_TYPE=${BUILD_TYPE} -DCMAKE_CXX_COMPILER=${CXX_COMPILER}
      -DHELLO_STATIC=${HELLO_STATIC} -DBUILD_TESTING=OFF
    COMMAND_ERROR_IS_FATAL ANY OUTPUT_QUIET)
  execute_process(COMMAND "${CMAKE_COMMAND}" --build "${dir}/build" COMMAND_ERROR_IS_FATAL ANY OUTPUT_QUIET)
endforeach()

execute_process(
  COMMAND "${CMAKE_COMMAND}" -E compare_files "${WORK_DIR}/first/build/hello" "${WORK_DIR}/second-copy/build/hello"
  RESULT_VARIABLE differ)
if(differ)
  message(FATAL_ERROR "hello built in two directories differs")
endif()
file(REMOVE_RECURSE "${WORK_DIR}")
message(STATUS "hello built in two directories is byte-identical")
