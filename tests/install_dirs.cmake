# SPDX-FileCopyrightText: 2026 the hello authors
# SPDX-License-Identifier: MIT

# Builds hello with install directories of the builder's own, under a
# prefix of its own, and installs it as install.cmake does: each file must
# land where the builder said, not in the default layout.
include(${CMAKE_CURRENT_LIST_DIR}/own_build.cmake)
hello_own_build(install_dirs.cmake NEEDS SOURCE_DIR WORK_DIR GENERATOR BUILD_TYPE CXX_COMPILER CXX_FLAGS HELLO_STATIC)

file(REMOVE_RECURSE "${WORK_DIR}")
set(BUILD_DIR "${WORK_DIR}/build")
execute_process(
  COMMAND "${CMAKE_COMMAND}" -S "${SOURCE_DIR}" -B "${BUILD_DIR}" -G "${GENERATOR}" -DCMAKE_BUILD_TYPE=${BUILD_TYPE}
    -DCMAKE_CXX_COMPILER=${CXX_COMPILER} "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}" -DHELLO_STATIC=${HELLO_STATIC}
    -DBUILD_TESTING=OFF -DCMAKE_INSTALL_PREFIX=/opt/hello -DCMAKE_INSTALL_BINDIR=games -DCMAKE_INSTALL_MANDIR=man
    -DCMAKE_INSTALL_DOCDIR=doc/x
  OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND "${CMAKE_COMMAND}" --build "${BUILD_DIR}" --config "${BUILD_TYPE}" --target hello
  OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)

set(CONFIG "${BUILD_TYPE}")
set(DESTDIR "${WORK_DIR}/install")
set(BINDIR /opt/hello/games)
set(MANDIR /opt/hello/man)
set(DOCDIR /opt/hello/doc/x)
include("${CMAKE_CURRENT_LIST_DIR}/install.cmake")
file(REMOVE_RECURSE "${WORK_DIR}")
