# SPDX-FileCopyrightText: 2026 the hello authors
# SPDX-License-Identifier: MIT

# Runs PROGRAM under EMULATOR (a list) twice, and fails unless it writes the
# line with status 0, and on /dev/full the diagnostic with status 1.
foreach(var PROGRAM EMULATOR)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "cross.cmake needs -D${var}=...")
  endif()
endforeach()

execute_process(COMMAND ${EMULATOR} "${PROGRAM}" OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR NOT out STREQUAL "Hello, World!\n" OR NOT err STREQUAL "")
  message(FATAL_ERROR "hello gave status ${status}, output '${out}' and stderr '${err}'")
endif()
execute_process(COMMAND ${EMULATOR} "${PROGRAM}" OUTPUT_FILE /dev/full ERROR_VARIABLE err RESULT_VARIABLE status)
if(NOT status EQUAL 1 OR NOT err STREQUAL "hello: write error: No space left on device\n")
  message(FATAL_ERROR "hello on /dev/full gave status ${status} and stderr '${err}'")
endif()
message(STATUS "hello delivers the line, and reports /dev/full")
