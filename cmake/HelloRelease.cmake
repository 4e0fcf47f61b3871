# SPDX-FileCopyrightText: 2026 the hello authors
# SPDX-License-Identifier: MIT

# The release targets. dist writes hello-VERSION.tar.gz: what git tracks at
# HEAD, under hello-VERSION/, refusing while a tracked file has changes that
# HEAD lacks. distcheck refuses likewise, makes it in two fresh clones,
# compares them, then builds and tests the unpacked tarball as its README
# says. Both need a git checkout; elsewhere they say so and fail.

find_package(Git QUIET)
set(hello_release hello-${PROJECT_VERSION})
if(GIT_FOUND AND EXISTS ${PROJECT_SOURCE_DIR}/.git)
  add_custom_target(dist
    COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${PROJECT_SOURCE_DIR} -DGIT=${GIT_EXECUTABLE} -DRELEASE=${hello_release}
      -DOUTPUT=${PROJECT_BINARY_DIR}/${hello_release}.tar.gz -P ${PROJECT_SOURCE_DIR}/cmake/dist.cmake
    VERBATIM)
  add_custom_target(distcheck
    COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${PROJECT_SOURCE_DIR} -DWORK_DIR=${PROJECT_BINARY_DIR}/distcheck
      -DGIT=${GIT_EXECUTABLE} -DRELEASE=${hello_release} -P ${PROJECT_SOURCE_DIR}/cmake/distcheck.cmake
    USES_TERMINAL
    VERBATIM)
else()
  set(hello_no_release "dist and distcheck make the release tarball from a git checkout, and ${PROJECT_SOURCE_DIR} is none")
  message(STATUS "${hello_no_release}")
  foreach(target dist distcheck)
    add_custom_target(${target}
      COMMAND ${CMAKE_COMMAND} -E echo "${hello_no_release}"
      COMMAND ${CMAKE_COMMAND} -E false
      VERBATIM)
  endforeach()
endif()
