# SPDX-FileCopyrightText: 2026 the hello authors
# SPDX-License-Identifier: MIT

# Makes the release tarball in two fresh clones of the sources' HEAD, in
# differently named directories, and fails unless both are byte for byte the
# same; then unpacks it where no git repository encloses it and runs the
# README's two commands there.
foreach(var SOURCE_DIR WORK_DIR GIT RELEASE)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "distcheck.cmake needs -D${var}=...")
  endif()
endforeach()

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
