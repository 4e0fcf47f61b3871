# SPDX-FileCopyrightText: 2026 the hello authors
# SPDX-License-Identifier: MIT

# Writes OUTPUT, the release tarball of the sources' HEAD under RELEASE/,
# unless a tracked file has changes that HEAD lacks. git archive stamps every file
# with the commit's time and owner root, so any clone of one commit gives
# the same bytes; the umask makes files 0644 and programs 0755, not
# group-writable as git's default 0002 leaves them.
foreach(var SOURCE_DIR GIT RELEASE OUTPUT)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "dist.cmake needs -D${var}=...")
  endif()
endforeach()

include(${CMAKE_CURRENT_LIST_DIR}/committed.cmake)
hello_require_committed("${SOURCE_DIR}" "${GIT}" "${RELEASE}")
execute_process(
  COMMAND "${GIT}" -C "${SOURCE_DIR}" -c tar.umask=0022 archive --format=tar.gz "--prefix=${RELEASE}/"
    "--output=${OUTPUT}" HEAD
  COMMAND_ERROR_IS_FATAL ANY)
message(STATUS "Wrote ${OUTPUT}")
