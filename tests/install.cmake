# SPDX-FileCopyrightText: 2026 the hello authors
# SPDX-License-Identifier: MIT

# Installs the build into a scratch DESTDIR inside the build tree, whatever
# the prefix and install directories, and fails unless the program, its
# manual page and the licence land where the configured paths say, and the
# program runs there.
foreach(var BUILD_DIR CONFIG DESTDIR BINDIR MANDIR DOCDIR SOURCE_DIR)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "install.cmake needs -D${var}=...")
  endif()
endforeach()

file(REMOVE_RECURSE "${DESTDIR}")
set(ENV{DESTDIR} "${DESTDIR}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --config "${CONFIG}"
  COMMAND_ERROR_IS_FATAL ANY OUTPUT_QUIET)

execute_process(COMMAND "${DESTDIR}${BINDIR}/hello" OUTPUT_VARIABLE output RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR NOT output STREQUAL "Hello, World!\n")
  message(FATAL_ERROR "installed hello gave status ${status} and output '${output}'")
endif()
foreach(pair "man/hello.1;${MANDIR}/man1/hello.1" "LICENSE;${DOCDIR}/LICENSE")
  list(GET pair 0 source)
  list(GET pair 1 installed)
  execute_process(
    COMMAND "${CMAKE_COMMAND}" -E compare_files "${SOURCE_DIR}/${source}" "${DESTDIR}${installed}"
    RESULT_VARIABLE differ)
  if(differ)
    message(FATAL_ERROR "${source} is not installed as ${DESTDIR}${installed}")
  endif()
endforeach()
file(REMOVE_RECURSE "${DESTDIR}")
message(STATUS "hello, its manual page and its licence install and run")
