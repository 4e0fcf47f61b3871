# SPDX-FileCopyrightText: 2026 the hello authors
# SPDX-License-Identifier: MIT

# Refuses, as dist does, while tracked files have changes not committed,
# since it checks HEAD. Then makes the release tarball in two fresh clones
# of the sources' HEAD, in differently named directories, and fails unless
# both are byte for byte the same, no entry in it but a symbolic link is
# group- or world-writable, and dist refuses once a tracked file has
# changed; then unpacks it where no git repository encloses it and runs the
# README's two commands there.
foreach(var SOURCE_DIR WORK_DIR GIT RELEASE)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "distcheck.cmake needs -D${var}=...")
  endif()
endforeach()

include(${CMAKE_CURRENT_LIST_DIR}/committed.cmake)
hello_require_committed("${SOURCE_DIR}" "${GIT}" "${RELEASE}")

function(run)
  execute_process(COMMAND ${ARGN} COMMAND_ECHO STDOUT COMMAND_ERROR_IS_FATAL ANY)
endfunction()

# The builds below are of their own, with the presets' own job counts, not
# jobs of the make that runs this.
foreach(var MAKEFLAGS MFLAGS MAKELEVEL)
  unset(ENV{${var}})
endforeach()

file(REMOVE_RECURSE "${WORK_DIR}")
set(tarballs)
foreach(clone first-clone another/clone-number-two)
  run("${GIT}" clone --quiet "${SOURCE_DIR}" "${WORK_DIR}/${clone}")
  run("${CMAKE_COMMAND}" --workflow --preset dist WORKING_DIRECTORY "${WORK_DIR}/${clone}")
  list(APPEND tarballs "${WORK_DIR}/${clone}/build/dist/${RELEASE}.tar.gz")
endforeach()
run("${CMAKE_COMMAND}" -E compare_files ${tarballs})
list(GET tarballs 0 tarball)
file(SHA256 "${tarball}" digest)
message(STATUS "${RELEASE}.tar.gz from both clones: sha256 ${digest}")

find_program(TAR tar REQUIRED)
execute_process(COMMAND "${TAR}" -tvzf "${tarball}" OUTPUT_VARIABLE listing COMMAND_ERROR_IS_FATAL ANY)
string(REGEX MATCHALL "(^|\n)[-d]....(w....|.....w.)[^\n]*" writable "${listing}")
if(writable)
  message(FATAL_ERROR "entries of ${RELEASE}.tar.gz that others may write:${writable}")
endif()

file(APPEND "${WORK_DIR}/first-clone/NEWS.md" "A change not committed.\n")
execute_process(COMMAND "${CMAKE_COMMAND}" --build build/dist --target dist WORKING_DIRECTORY "${WORK_DIR}/first-clone"
  OUTPUT_VARIABLE output ERROR_VARIABLE output RESULT_VARIABLE status)
if(status EQUAL 0 OR NOT output MATCHES "NEWS.md")
  message(FATAL_ERROR "dist did not refuse a clone with NEWS.md changed: status ${status}, output:\n${output}")
endif()
message(STATUS "dist refuses a clone whose tracked files have changed, naming them")

# git would find the repository that encloses the build tree; the ceiling
# keeps it from looking past the unpacked sources.
set(ENV{GIT_CEILING_DIRECTORIES} "${WORK_DIR}/unpacked")
file(MAKE_DIRECTORY "${WORK_DIR}/unpacked")
run("${CMAKE_COMMAND}" -E tar xf "${tarball}" WORKING_DIRECTORY "${WORK_DIR}/unpacked")
set(unpacked "${WORK_DIR}/unpacked/${RELEASE}")
if(EXISTS "${unpacked}/.git")
  message(FATAL_ERROR "the tarball holds a git repository")
endif()
run("${CMAKE_COMMAND}" --workflow --preset release WORKING_DIRECTORY "${unpacked}")
execute_process(COMMAND "${unpacked}/build/release/hello" OUTPUT_VARIABLE output RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR NOT output STREQUAL "Hello, World!\n")
  message(FATAL_ERROR "the unpacked release's hello gave status ${status} and output '${output}'")
endif()
run("${CMAKE_COMMAND}" --workflow --preset test WORKING_DIRECTORY "${unpacked}")
file(REMOVE_RECURSE "${WORK_DIR}")
message(STATUS "${RELEASE}.tar.gz is reproducible, and builds and passes its tests unpacked")
