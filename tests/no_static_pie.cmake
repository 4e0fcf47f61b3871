# SPDX-FileCopyrightText: 2026 the hello authors
# SPDX-License-Identifier: MIT

# Configures the default, static build with a compiler that links no static
# PIE, as on a C library without static-PIE start files, and fails unless
# configure stops and says what to do instead.
foreach(var SOURCE_DIR WORK_DIR GENERATOR CXX_COMPILER)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "no_static_pie.cmake needs -D${var}=...")
  endif()
endforeach()

file(REMOVE_RECURSE "${WORK_DIR}")
set(compiler "${WORK_DIR}/c++")
file(CONFIGURE OUTPUT "${compiler}" @ONLY CONTENT [[#!/bin/sh
for argument; do
  if [ "$argument" = -static-pie ]; then
    echo "ld: cannot find rcrt1.o: No such file or directory" >&2
    exit 1
  fi
done
exec "@CXX_COMPILER@" "$@"
]])
file(CHMOD "${compiler}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
execute_process(
  COMMAND "${CMAKE_COMMAND}" -S "${SOURCE_DIR}" -B "${WORK_DIR}/build" -G "${GENERATOR}"
    "-DCMAKE_CXX_COMPILER=${compiler}" -DBUILD_TESTING=OFF
  OUTPUT_VARIABLE output ERROR_VARIABLE output RESULT_VARIABLE status)
if(status EQUAL 0 OR NOT output MATCHES "cannot link a static PIE[^\n]*\n[^\n]*-DHELLO_STATIC=OFF")
  message(FATAL_ERROR "configure did not stop, saying to use -DHELLO_STATIC=OFF: status ${status}, output:\n${output}")
endif()
file(REMOVE_RECURSE "${WORK_DIR}")
message(STATUS "without static-PIE start files, configure says to configure with -DHELLO_STATIC=OFF")
