# SPDX-FileCopyrightText: 2026 the hello authors
# SPDX-License-Identifier: MIT

# Configures hello once a row, as a builder would, without building, and
# fails unless configure decides as the row says: the build type a plain
# configure gives, and what the builder's compile flags leave of the
# project's fortification, stack protector, landing pads and warnings. What
# is read is hello's own compile command and what configure says the ELF
# tests will expect.
# Each row states its own flags.
include(${CMAKE_CURRENT_LIST_DIR}/own_build.cmake)
hello_own_build(configure_choices.cmake OWN_FLAGS NEEDS SOURCE_DIR WORK_DIR CXX_COMPILER CXX_COMPILER_ID PROCESSOR)

file(REMOVE_RECURSE "${WORK_DIR}")
set(x86_64 OFF)
if(PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
  set(x86_64 ON)
endif()
set(failures "")

# One row: NAME, the ARGS configure is given, regular expressions that
# hello's compile command must match (HAS) or must not (LACKS), and words
# that configure must say the ELF tests expect (EXPECTS).
function(row)
  cmake_parse_arguments(PARSE_ARGV 0 arg "" "NAME;BUILD_TYPE" "ARGS;HAS;LACKS;EXPECTS")
  set(dir "${WORK_DIR}/${arg_NAME}")
  execute_process(
    COMMAND "${CMAKE_COMMAND}" -S "${SOURCE_DIR}" -B "${dir}" -G "Unix Makefiles"
      -DCMAKE_CXX_COMPILER=${CXX_COMPILER} -DCMAKE_EXPORT_COMPILE_COMMANDS=ON -DBUILD_TESTING=OFF ${arg_ARGS}
    OUTPUT_VARIABLE said ERROR_VARIABLE warned RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    set(failures "${failures}\n${arg_NAME}: configure failed: ${warned}" PARENT_SCOPE)
    return()
  endif()
  file(READ "${dir}/compile_commands.json" commands)
  string(REGEX MATCH "\"command\": \"[^\"]*-o CMakeFiles/hello\\.dir/src/main\\.cpp\\.o[^\"]*\"" command "${commands}")
  string(REGEX MATCH "The ELF tests expect [^\n]*" expected "${said}")
  set(wrong "")
  foreach(pattern IN LISTS arg_HAS)
    if(NOT command MATCHES "${pattern}")
      string(APPEND wrong "\n  the compile command lacks ${pattern}")
    endif()
  endforeach()
  foreach(pattern IN LISTS arg_LACKS)
    if(command MATCHES "${pattern}")
      string(APPEND wrong "\n  the compile command has ${pattern}")
    endif()
  endforeach()
  foreach(words IN LISTS arg_EXPECTS)
    if(NOT expected MATCHES "(expect |, )${words}(,|$)")
      string(APPEND wrong "\n  configure does not expect ${words}")
    endif()
  endforeach()
  if(arg_BUILD_TYPE)
    file(STRINGS "${dir}/CMakeCache.txt" type REGEX "^CMAKE_BUILD_TYPE:")
    if(NOT type MATCHES "=${arg_BUILD_TYPE}$")
      string(APPEND wrong "\n  the build type is not ${arg_BUILD_TYPE}: ${type}")
    endif()
  endif()
  if(wrong)
    set(failures "${failures}\n${arg_NAME}:${wrong}\n  ${command}\n  ${expected}" PARENT_SCOPE)
  endif()
endfunction()

set(fortified "-D_FORTIFY_SOURCE=[1-9]")
set(pads "landing pads")
set(no_pads "no landing pads")
if(NOT x86_64)
  set(pads "no landing pads")
endif()

row(NAME plain BUILD_TYPE Release HAS "${fortified}" " -Wconversion " EXPECTS "the strong stack protector" "${pads}")
# The last -O counts, and -O0 is none.
row(NAME optimised-then-not ARGS -DCMAKE_BUILD_TYPE=None "-DCMAKE_CXX_FLAGS=-O2 -O0" LACKS "_FORTIFY_SOURCE")
row(NAME not-then-optimised ARGS -DCMAKE_BUILD_TYPE=None "-DCMAKE_CXX_FLAGS=-O0 -O2" HAS "${fortified}")
row(NAME debug ARGS -DCMAKE_BUILD_TYPE=Debug LACKS "_FORTIFY_SOURCE")
row(NAME builders-fortify-level ARGS "-DCMAKE_CXX_FLAGS=-D_FORTIFY_SOURCE=1" HAS "-D_FORTIFY_SOURCE=1 " LACKS
  "-U_FORTIFY_SOURCE")
row(NAME plain-stack-protector ARGS "-DCMAKE_CXX_FLAGS=-fstack-protector" EXPECTS "canaries for arrays of chars only")
# Only functions marked for it get a canary; Clang has no such option.
if(CXX_COMPILER_ID STREQUAL "GNU")
  row(NAME explicit-stack-protector ARGS "-DCMAKE_CXX_FLAGS=-fstack-protector-explicit" EXPECTS "no stack canary")
endif()
row(NAME configuration-without-stack-protector
  ARGS -DCMAKE_BUILD_TYPE=Release "-DCMAKE_CXX_FLAGS_RELEASE=-O3 -DNDEBUG -fno-stack-protector"
  EXPECTS "no stack canary")
set(none_of_it "-DCMAKE_CXX_FLAGS=-fno-stack-protector -fcf-protection=none -U_FORTIFY_SOURCE")
row(NAME none-of-it ARGS "${none_of_it}" LACKS "-D_FORTIFY_SOURCE" EXPECTS "no stack canary" "${no_pads}")
if(x86_64)
  # Return addresses only: no landing pads.
  row(NAME return-only-cf-protection ARGS "-DCMAKE_CXX_FLAGS=-fcf-protection=return" EXPECTS "${no_pads}")
endif()
row(NAME no-conversion-warning ARGS "-DCMAKE_CXX_FLAGS=-Wno-conversion" LACKS " -Wconversion ")

file(REMOVE_RECURSE "${WORK_DIR}")
if(failures)
  message(FATAL_ERROR "configure decided otherwise than the builder's flags ask:${failures}")
endif()
message(STATUS "configure decides as each builder's flags ask")
