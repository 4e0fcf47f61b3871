# SPDX-FileCopyrightText: 2026 the hello authors
# SPDX-License-Identifier: MIT

# Reads the build's record of how each object was compiled, and fails
# unless every source of the program's own got the project's flags that no
# builder's flag takes away: the C++ library's assertions, the prefix maps
# and the language standard. A source compiled without hello_flags lacks
# them all, though its object may come out the same today.
cmake_minimum_required(VERSION 3.25)
foreach(var COMMANDS SOURCE_DIR)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "own_flags.cmake needs -D${var}=...")
  endif()
endforeach()
if(NOT EXISTS "${COMMANDS}")
  message(STATUS "skipped: the build records no compile commands (CMAKE_EXPORT_COMPILE_COMMANDS is off)")
  return()
endif()

file(READ "${COMMANDS}" json)
string(JSON entries LENGTH "${json}")
math(EXPR last "${entries} - 1")
set(seen "")
set(wrong "")
foreach(index RANGE ${last})
  string(JSON file GET "${json}" ${index} file)
  if(NOT file MATCHES "^${SOURCE_DIR}/src/")
    continue()
  endif()
  string(JSON command GET "${json}" ${index} command)
  list(APPEND seen "${file}")
  foreach(flag IN ITEMS "-D_GLIBCXX_ASSERTIONS( |$)" "-ffile-prefix-map=${SOURCE_DIR}=\\." "-std=(gnu|c)\\+\\+20")
    if(NOT command MATCHES "${flag}")
      string(APPEND wrong "\n  ${file} lacks ${flag}: ${command}")
    endif()
  endforeach()
endforeach()
file(GLOB sources "${SOURCE_DIR}/src/*.cpp")
foreach(source IN LISTS sources)
  if(NOT source IN_LIST seen)
    string(APPEND wrong "\n  ${source} is compiled nowhere")
  endif()
endforeach()
if(wrong)
  message(FATAL_ERROR "not every source of the program gets the project's flags:${wrong}")
endif()
message(STATUS "every source of the program gets the project's flags")
