# SPDX-FileCopyrightText: 2026 the hello authors
# SPDX-License-Identifier: MIT

# How everything of the project's own is compiled and linked. The project's
# hardening defaults go in front of the builder's own flags on each command
# line, at the start of CMAKE_<LANG>_FLAGS and CMAKE_EXE_LINKER_FLAGS, so
# that an opposite option of the builder's, in whatever spelling, comes
# later and wins by the compiler's and the linker's own rule. Warnings,
# _FORTIFY_SOURCE, debug information and paths go to the interface library
# hello_flags, whose options CMake puts after the builder's, each left out
# where the builder's flags turn it off or set it. The sanitizers go to
# hello_sanitizers.
#
# The builder's compile flags are read for those, and to set what the ELF
# tests expect of the program's code: what the project asks for, changed
# only where the builder's flags ask otherwise. A spelling that the reading
# misses makes an ELF test fail; it cannot keep the builder's choice from
# the program. The expectations: HELLO_STACK_PROTECTED,
# HELLO_STACK_PROTECTED_STRONG, HELLO_EXPECT_ENDBR64 and HELLO_FORTIFY_LEVEL
# (with HELLO_IF_OPTIMISED, the configurations it holds in). What the link
# gives is not read from the flags but measured: the ELF tests hold the
# program to a probe linked as it is (hello_link_as_the_program), and here
# a probe linked with the project's defaults alone must show all they are
# there for.

include(CheckCompilerFlag)
include(CheckCXXSourceCompiles)

add_library(hello_flags INTERFACE)
target_compile_features(hello_flags INTERFACE cxx_std_20)
# Builds in different directories must give identical binaries, debug
# information included: the source and the build directory, the latter also
# where it stands alone as the compilation directory, both become ".", so a
# debugger started in the sources finds them. The build directory is mapped
# last, since it is often inside the sources and both compilers take the
# last map that matches.
target_compile_options(hello_flags INTERFACE
  -ffile-prefix-map=${PROJECT_SOURCE_DIR}=.
  -ffile-prefix-map=${PROJECT_BINARY_DIR}=.)
target_compile_definitions(hello_flags INTERFACE $<$<COMPILE_LANGUAGE:CXX>:_GLIBCXX_ASSERTIONS>)

# The guide's options that every supported toolchain accepts (GCC 11 and 12,
# Clang 14 and 22) are required, and under HELLO_REQUIRE_HARDENING a refused one
# fails configure; those that only newer compilers know are taken where
# accepted. The control-flow option is the architecture's own. Warnings
# cannot go first: GCC drops -Wformat-nonliteral when a builder's -Wformat
# follows -Wformat=2.
set(hello_required_options
  -Wall -Wextra -Wpedantic -Wformat -Wformat=2 -Wconversion -Wimplicit-fallthrough -Werror=format-security
  -fstack-protector-strong -fstack-clash-protection
  -fno-delete-null-pointer-checks -fno-strict-overflow -fno-strict-aliasing)
set(hello_optional_options -Wtrampolines -fstrict-flex-arrays=3 -ftrivial-auto-var-init=zero)
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
  set(hello_x86_64 ON)
  list(APPEND hello_required_options -fcf-protection=full)
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64)$")
  list(APPEND hello_required_options -mbranch-protection=standard)
endif()
# Full RELRO, a non-executable stack and no needless libraries. The -z
# options are the compiler driver's, since GCC hands those to the linker
# ahead of every -Wl and -Xlinker option: a builder's -z lazy could not
# follow a -Wl,-z,now.
set(hello_link_options "-z now" "-z relro" "-z noexecstack" -Wl,--as-needed -Wl,--no-copy-dt-needed-entries)

# The builder's own compile flags, before the project's defaults join them:
# CMAKE_CXX_FLAGS (from CXXFLAGS) and those of every configuration.
set(hello_builder_flags "${CMAKE_CXX_FLAGS}")
foreach(config IN LISTS CMAKE_CONFIGURATION_TYPES CMAKE_BUILD_TYPE)
  string(TOUPPER "${config}" upper)
  string(APPEND hello_builder_flags " ${CMAKE_CXX_FLAGS_${upper}}")
endforeach()
separate_arguments(hello_builder_words UNIX_COMMAND "${hello_builder_flags}")

# Sets out to the builder's last compile option of those that pattern, a
# regular expression for one option, matches, with whatever value it takes;
# empty where the builder gave none.
function(hello_builder_choice pattern out)
  set(last "")
  foreach(word IN LISTS hello_builder_words)
    if(word MATCHES "^${pattern}(=.*)?$")
      set(last "${word}")
    endif()
  endforeach()
  set(${out} "${last}" PARENT_SCOPE)
endfunction()

# What configure does with a required option that the toolchain refuses.
function(hello_refused refusal)
  if(HELLO_REQUIRE_HARDENING)
    message(FATAL_ERROR "${refusal}")
  endif()
  message(WARNING "${refusal}: the program is built without it, and the ELF tests will fail")
endfunction()

# Takes the REQUIRED and the OPTIONAL options for sources in language lang:
# the warnings into hello_flags, unless the builder's -Wno- of one keeps it
# out; the rest in front of CMAKE_<lang>_FLAGS, in the caller's scope. Each
# is tried along with those taken before it, since some mean nothing alone
# (-Werror=format-security without -Wformat).
function(hello_add_options lang)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "REQUIRED;OPTIONAL")
  set(defaults)
  foreach(option IN LISTS arg_REQUIRED arg_OPTIONAL)
    if(option MATCHES "^-W(error=)?([^=]*)")
      hello_builder_choice("-Wno-(error=)?${CMAKE_MATCH_2}" chosen)
      if(chosen)
        continue()
      endif()
    endif()
    string(MAKE_C_IDENTIFIER "HELLO_${lang}_ACCEPTS${option}" accepted)
    check_compiler_flag(${lang} "${option}" ${accepted})
    if(NOT ${accepted})
      if(option IN_LIST arg_REQUIRED)
        hello_refused("The ${lang} compiler refuses ${option}, which every supported toolchain accepts")
      endif()
      continue()
    endif()
    string(APPEND CMAKE_REQUIRED_FLAGS " ${option}")
    if(option MATCHES "^-W")
      target_compile_options(hello_flags INTERFACE "$<$<COMPILE_LANGUAGE:${lang}>:${option}>")
    else()
      list(APPEND defaults ${option})
    endif()
  endforeach()
  list(JOIN defaults " " defaults)
  set(CMAKE_${lang}_FLAGS "${defaults} ${CMAKE_${lang}_FLAGS}" PARENT_SCOPE)
endfunction()
hello_add_options(CXX REQUIRED ${hello_required_options} OPTIONAL ${hello_optional_options})

# Sets out to whether the linker takes option. GNU ld only warns about a -z
# option it does not know, so its warnings count as refusals.
function(hello_linker_accepts option out)
  string(REPLACE "LINKER:" "" name "${option}")
  string(MAKE_C_IDENTIFIER "HELLO_LINKER_ACCEPTS${name}" accepted)
  separate_arguments(CMAKE_REQUIRED_LINK_OPTIONS UNIX_COMMAND "${option}")
  check_cxx_source_compiles("int main() { return 0; }" ${accepted} FAIL_REGEX "ignored|unrecognized|unknown")
  set(${out} ${${accepted}} PARENT_SCOPE)
endfunction()

# The link options, all required, in front of CMAKE_EXE_LINKER_FLAGS.
set(hello_link_defaults)
foreach(option IN LISTS hello_link_options)
  hello_linker_accepts("${option}" accepted)
  if(accepted)
    list(APPEND hello_link_defaults "${option}")
  else()
    hello_refused("The linker refuses ${option}, which every supported toolchain accepts")
  endif()
endforeach()
list(JOIN hello_link_defaults " " hello_link_defaults)
set(CMAKE_EXE_LINKER_FLAGS "${hello_link_defaults} ${CMAKE_EXE_LINKER_FLAGS}")

# What the ELF tests expect of the code: what the project asks for, but for
# what the builder's last compile flag of a kind asks otherwise. Sets
# variable ON, unless the builder's last option that family matches is one
# of opposite.
function(hello_expect variable family opposite)
  hello_builder_choice("${family}" chosen)
  if(chosen MATCHES "^(${opposite})$")
    set(${variable} OFF PARENT_SCOPE)
  else()
    set(${variable} ON PARENT_SCOPE)
  endif()
endfunction()
hello_expect(HELLO_STACK_PROTECTED "-f(no-)?stack-protector[a-z-]*" "-fno-stack-protector|-fstack-protector-explicit")
# The plain -fstack-protector guards only functions with an array of chars.
hello_expect(HELLO_STACK_PROTECTED_STRONG "-f(no-)?stack-protector[a-z-]*"
  "-fno-stack-protector|-fstack-protector-explicit|-fstack-protector")
# The x86-64 landing pads, endbr64.
hello_expect(HELLO_EXPECT_ENDBR64 "-f(no-)?cf-protection" "-fno-cf-protection|-fcf-protection=(none|return)")
if(NOT hello_x86_64)
  set(HELLO_EXPECT_ENDBR64 OFF)
endif()
if(HELLO_STACK_PROTECTED_STRONG)
  set(hello_expected "the strong stack protector")
elseif(HELLO_STACK_PROTECTED)
  set(hello_expected "canaries for arrays of chars only")
else()
  set(hello_expected "no stack canary")
endif()
if(HELLO_EXPECT_ENDBR64)
  string(APPEND hello_expected ", landing pads")
else()
  string(APPEND hello_expected ", no landing pads")
endif()
message(STATUS "The ELF tests expect ${hello_expected}, and the link of a probe linked as the program is")

# Sets out to a generator expression that is 1 in the configurations whose
# C++ flags turn on an option given as prefix (-O, -g), and 0 in the rest.
# The last such flag counts, and the prefix followed by 0 turns it off.
function(hello_configs_with prefix out)
  set(configs)
  foreach(config IN LISTS CMAKE_CONFIGURATION_TYPES CMAKE_BUILD_TYPE)
    string(TOUPPER "${config}" upper)
    string(REGEX MATCHALL "(^| )${prefix}[^ ]*" given "${CMAKE_CXX_FLAGS} ${CMAKE_CXX_FLAGS_${upper}}")
    list(POP_BACK given last)
    if(last AND NOT last MATCHES "${prefix}0$")
      list(APPEND configs ${config})
    endif()
  endforeach()
  if(configs)
    string(REPLACE ";" "," configs "${configs}")
    set(${out} "$<CONFIG:${configs}>" PARENT_SCOPE)
  else()
    set(${out} 0 PARENT_SCOPE)
  endif()
endfunction()

# Clang's debug information in DWARF 4, unless the builder chose a version:
# valgrind 3.19 cannot read the DWARF 5 that Clang writes, though it reads
# GCC's.
hello_builder_choice("-gdwarf(-[0-9])?" chosen)
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang" AND NOT chosen)
  hello_configs_with(-g HELLO_IF_DEBUG_INFO)
  target_compile_options(hello_flags INTERFACE "$<${HELLO_IF_DEBUG_INFO}:-gdwarf-4>")
endif()

# _FORTIFY_SOURCE works only in optimised code, and glibc warns where it is
# set without optimisation, so it goes to the configurations whose flags
# optimise: Release and RelWithDebInfo as they come, but not Debug, nor None
# without an -O of its own.
hello_configs_with(-O HELLO_IF_OPTIMISED)

# Level 3 needs both the compiler's dynamic object sizes and a C library that
# uses them; the C library quietly lowers a level it cannot give, so the
# level in effect is what is checked. The macro is undefined first because
# some compilers predefine their own level.
set(CMAKE_REQUIRED_FLAGS "-O2 -U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=3")
check_cxx_source_compiles([[
#include <cstdio>
#if !defined(__USE_FORTIFY_LEVEL) || __USE_FORTIFY_LEVEL < 3
#error "_FORTIFY_SOURCE=3 is not in effect"
#endif
int main() { return 0; }
]] HELLO_FORTIFY_SOURCE_3)
unset(CMAKE_REQUIRED_FLAGS)
if(HELLO_FORTIFY_SOURCE_3)
  set(hello_most_fortify 3)
else()
  set(hello_most_fortify 2)
endif()
# A builder's own -D_FORTIFY_SOURCE (or -U) stands, and sets the level the
# tests expect: the last one counts, a bare -D means 1, and the C library
# gives no more than it can.
hello_builder_choice("-[DU]_FORTIFY_SOURCE" chosen)
if(chosen MATCHES "^-U")
  set(HELLO_FORTIFY_LEVEL 0)
elseif(chosen MATCHES "=([0-9]+)$")
  set(HELLO_FORTIFY_LEVEL ${CMAKE_MATCH_1})
elseif(chosen)
  set(HELLO_FORTIFY_LEVEL 1)
else()
  set(HELLO_FORTIFY_LEVEL ${hello_most_fortify})
  target_compile_options(hello_flags INTERFACE
    "$<${HELLO_IF_OPTIMISED}:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=${HELLO_FORTIFY_LEVEL}>")
endif()
if(HELLO_FORTIFY_LEVEL GREATER hello_most_fortify)
  set(HELLO_FORTIFY_LEVEL ${hello_most_fortify})
endif()

# A static PIE needs the C library's start files for it (rcrt1.o), which
# not every platform has (Debian 12's riscv64 glibc lacks them); where they
# are missing, the build would fail only at its last link.
if(HELLO_STATIC)
  set(CMAKE_REQUIRED_FLAGS -fPIE)
  set(CMAKE_REQUIRED_LINK_OPTIONS -static-pie)
  check_cxx_source_compiles("int main() { return 0; }" HELLO_STATIC_PIE_LINKS)
  unset(CMAKE_REQUIRED_FLAGS)
  unset(CMAKE_REQUIRED_LINK_OPTIONS)
  if(NOT HELLO_STATIC_PIE_LINKS)
    message(FATAL_ERROR "This toolchain cannot link a static PIE, which the default build is: "
      "configure with -DHELLO_STATIC=OFF for the ordinary dynamic link")
  endif()
endif()

# The sanitizers, apart from hello_flags: the tests' preloaded shims are
# built without them, since a second copy of their run-time cannot share a
# process with the program's.
add_library(hello_sanitizers INTERFACE)
if(HELLO_SANITIZE)
  set(sanitize -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  target_compile_options(hello_sanitizers INTERFACE ${sanitize})
  target_link_options(hello_sanitizers INTERFACE ${sanitize})
endif()

# Links target as the program is linked. Where HELLO_STATIC, that is a
# static PIE: loading and relocating a shared C++ runtime is most of what a
# run costs, and a static PIE skips it and keeps address-space
# randomisation. --gc-sections drops the sections of the static runtime
# that nothing uses, and -z pack-relative-relocs stores the relative
# relocations in a compact table: with GCC 12, 125 KB and 41 KB off an
# 850 KB program.
function(hello_link_as_the_program target)
  if(NOT HELLO_STATIC)
    return()
  endif()
  hello_link_static_pie(${target})
  target_link_options(${target} PRIVATE LINKER:--gc-sections)
  hello_linker_accepts(LINKER:-z,pack-relative-relocs accepted)
  if(accepted)
    target_link_options(${target} PRIVATE LINKER:-z,pack-relative-relocs)
  endif()
endfunction()

# Links target as a static PIE. Its PIE property is dropped, so that CMake
# adds no -pie of its own: GCC lets that -pie undo -static-pie, and Clang
# warns that it goes unused.
function(hello_link_static_pie target)
  set_property(TARGET ${target} PROPERTY POSITION_INDEPENDENT_CODE)
  target_compile_options(${target} PRIVATE -fPIE)
  target_link_options(${target} PRIVATE -static-pie)
endfunction()

# The project's link defaults alone, without the builder's flags or a
# configuration's, must give what they are there for. A probe linked with
# them, as the program is and as its dynamic twin is, is read as the ELF
# tests read the program: its own link type first, then immediate binding,
# RELRO, a non-executable stack, and, linked dynamically, no library it
# does not use. The linker gives RELRO and the stack by itself, and Debian's
# GCC passes --as-needed, so only where they do not can those fail for a
# default that is missing. What they lack goes to HELLO_LINK_DEFAULTS_LACK,
# which an ELF test requires to be empty.
find_program(READELF readelf REQUIRED)
function(hello_probe_link_defaults)
  set(lack "")
  set(CMAKE_CXX_FLAGS "")
  set(CMAKE_EXE_LINKER_FLAGS "${hello_link_defaults}")
  set(CMAKE_TRY_COMPILE_CONFIGURATION Release)
  set(CMAKE_CXX_FLAGS_RELEASE "")
  set(links dynamic)
  if(HELLO_STATIC)
    list(APPEND links static)
  endif()
  foreach(link IN LISTS links)
    if(link STREQUAL "static")
      # Unset, not OFF, which would add -no-pie, and GCC lets that undo
      # -static-pie.
      unset(CMAKE_POSITION_INDEPENDENT_CODE)
      set(compile -fPIE)
      set(options -static-pie)
    else()
      set(CMAKE_POSITION_INDEPENDENT_CODE ON)
      set(compile)
      set(options)
    endif()
    set(probe "${PROJECT_BINARY_DIR}/CMakeFiles/hello-defaults-probe-${link}")
    try_compile(linked SOURCE_FROM_CONTENT probe.cpp "int main() { return 0; }" NO_CACHE
      COMPILE_DEFINITIONS ${compile} LINK_OPTIONS ${options} COPY_FILE "${probe}")
    if(NOT linked)
      list(APPEND lack "no ${link} program at all")
      continue()
    endif()
    execute_process(COMMAND "${READELF}" -W -h -l -d "${probe}" OUTPUT_VARIABLE shown COMMAND_ERROR_IS_FATAL ANY)
    set(interpreted dynamic)
    if(NOT shown MATCHES "[ \n]INTERP ")
      set(interpreted static)
    endif()
    if(NOT shown MATCHES "Type: +DYN" OR NOT interpreted STREQUAL link)
      message(FATAL_ERROR "The probe of the project's link defaults did not link as a ${link} PIE")
    endif()
    foreach(property IN ITEMS "\\(FLAGS\\)[^\n]*BIND_NOW;immediate binding" "GNU_RELRO;RELRO"
        "GNU_STACK( +0x[0-9a-f]+)+ +RW ;a non-executable stack")
      list(GET property 0 pattern)
      list(GET property 1 said)
      if(NOT shown MATCHES "${pattern}")
        list(APPEND lack "no ${said} in the ${link} program")
      endif()
    endforeach()
    if(link STREQUAL "dynamic" AND shown MATCHES "\\(NEEDED\\)[^\n]*\\[libm\\.so")
      list(APPEND lack "libm, which it does not use, needed by the dynamic program")
    endif()
    file(REMOVE "${probe}")
  endforeach()
  list(JOIN lack ", " lack)
  if(lack)
    hello_refused("The project's link defaults alone give ${lack}")
  endif()
  set(HELLO_LINK_DEFAULTS_LACK "${lack}" PARENT_SCOPE)
endfunction()
hello_probe_link_defaults()

# Nothing but a main, linked as hello is and as its dynamic twin is: what a
# link with these flags in this configuration gives, which the ELF tests
# hold the programs to. Built only for what needs them.
file(CONFIGURE OUTPUT link_probe.cpp CONTENT "int main() { return 0; }\n")
add_executable(hello_link_probe EXCLUDE_FROM_ALL ${CMAKE_CURRENT_BINARY_DIR}/link_probe.cpp)
add_executable(hello_dynamic_link_probe EXCLUDE_FROM_ALL ${CMAKE_CURRENT_BINARY_DIR}/link_probe.cpp)
foreach(probe IN ITEMS hello_link_probe hello_dynamic_link_probe)
  target_link_libraries(${probe} PRIVATE hello_flags hello_sanitizers)
endforeach()
hello_link_as_the_program(hello_link_probe)
