# Installs the build under a scratch prefix and fails unless the program and
# its manual page land where the README says, and the program runs there.
foreach(var BUILD_DIR CONFIG PREFIX BINDIR MANDIR MAN_PAGE)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "install.cmake needs -D${var}=...")
  endif()
endforeach()

file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --config "${CONFIG}" --prefix "${PREFIX}"
  COMMAND_ERROR_IS_FATAL ANY OUTPUT_QUIET)

execute_process(COMMAND "${PREFIX}/${BINDIR}/hello" OUTPUT_VARIABLE output RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR NOT output STREQUAL "Hello, World!\n")
  message(FATAL_ERROR "installed hello gave status ${status} and output '${output}'")
endif()
execute_process(
  COMMAND "${CMAKE_COMMAND}" -E compare_files "${MAN_PAGE}" "${PREFIX}/${MANDIR}/man1/hello.1"
  RESULT_VARIABLE differ)
if(differ)
  message(FATAL_ERROR "the manual page is not installed as ${PREFIX}/${MANDIR}/man1/hello.1")
endif()
file(REMOVE_RECURSE "${PREFIX}")
message(STATUS "hello and its manual page install and run")
