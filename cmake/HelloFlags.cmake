# SPDX-FileCopyrightText: 2026 the hello authors
# SPDX-License-Identifier: MIT

# How everything of the project's own is compiled and linked, gathered in
# the interface library hello_flags: warnings, the OpenSSF compiler
# hardening guide's recommended options, _FORTIFY_SOURCE, paths that keep
# builds reproducible and debug information; the sanitizers are in
# hello_sanitizers. Each default of the project's yields to the builder's
# own compile and link flags where those decide the same thing. It also
# sets what the ELF tests expect of the program: HELLO_STACK_PROTECTED,
# HELLO_BRANCH_PROTECTED, HELLO_CET_MARKABLE, HELLO_EXPECT_RELRO,
# HELLO_EXPECT_BIND_NOW, HELLO_EXPECT_NOEXECSTACK and HELLO_FORTIFY_LEVEL
# (with HELLO_IF_OPTIMISED, the configurations it holds in).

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
# Clang 14 and 22), required under HELLO_REQUIRE_TESTS so that none can
# vanish unseen, and those that only newer compilers know, taken where
# accepted. The control-flow option is the architecture's own.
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

# The builder's own flags, which come first on each command line, so that
# the project's come after and the project adds nothing for what they
# decide: for compiling, CMAKE_CXX_FLAGS (from CXXFLAGS) and those of every
# configuration; for linking, CMAKE_EXE_LINKER_FLAGS (from LDFLAGS) and
# those of every configuration, as the linker's own words, "-z X" written
# "-z,X".
set(hello_builder_flags "${CMAKE_CXX_FLAGS}")
set(hello_builder_link_flags "${CMAKE_EXE_LINKER_FLAGS}")
foreach(config IN LISTS CMAKE_CONFIGURATION_TYPES CMAKE_BUILD_TYPE)
  string(TOUPPER "${config}" upper)
  string(APPEND hello_builder_flags " ${CMAKE_CXX_FLAGS_${upper}}")
  string(APPEND hello_builder_link_flags " ${CMAKE_EXE_LINKER_FLAGS_${upper}}")
endforeach()
separate_arguments(hello_builder_words UNIX_COMMAND "${hello_builder_flags}")
separate_arguments(hello_link_words UNIX_COMMAND "${hello_builder_link_flags}")
set(hello_builder_linker_words)
set(hello_after "")
set(hello_z OFF)
foreach(word IN LISTS hello_link_words)
  if(hello_after STREQUAL "-Xlinker")
    set(pieces "${word}")
  elseif(word MATCHES "^-Wl,(.*)")
    string(REPLACE "," ";" pieces "${CMAKE_MATCH_1}")
  else()
    set(pieces)
  endif()
  set(hello_after "${word}")
  foreach(piece IN LISTS pieces)
    if(hello_z)
      list(APPEND hello_builder_linker_words "-z,${piece}")
      set(hello_z OFF)
    elseif(piece STREQUAL "-z")
      set(hello_z ON)
    elseif(piece MATCHES "^-z(.+)")
      list(APPEND hello_builder_linker_words "-z,${CMAKE_MATCH_1}")
    else()
      list(APPEND hello_builder_linker_words "${piece}")
    endif()
  endforeach()
endforeach()

# Sets out to the builder's last option of those that pattern, a regular
# expression for one option, matches, with whatever value it takes; empty
# where the builder gave none. kind is COMPILE or LINK.
function(hello_builder_choice kind pattern out)
  if(kind STREQUAL "COMPILE")
    set(words ${hello_builder_words})
  else()
    set(words ${hello_builder_linker_words})
  endif()
  set(last "")
  foreach(word IN LISTS words)
    if(word MATCHES "^${pattern}(=.*)?$")
      set(last "${word}")
    endif()
  endforeach()
  set(${out} "${last}" PARENT_SCOPE)
endfunction()

# Adds to hello_flags, for sources in language lang, the REQUIRED and the
# OPTIONAL options that the builder has not decided for itself:
# -ftrivial-auto-var-init=zero gives way to a builder's
# -ftrivial-auto-var-init=pattern, -fstack-protector-strong to any
# -f[no-]stack-protector*, and a warning to the builder's -Wno- of it. Each
# is tried along with those taken before it, since some mean nothing alone
# (-Werror=format-security without -Wformat). A required option refused
# fails configure under HELLO_REQUIRE_TESTS; an optional one is left out.
function(hello_add_options lang)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "REQUIRED;OPTIONAL")
  foreach(option IN LISTS arg_REQUIRED arg_OPTIONAL)
    if(option MATCHES "^-W(error=)?([^=]*)")
      set(family "-Wno-(error=)?${CMAKE_MATCH_2}")
    elseif(option MATCHES "^-f(no-)?stack-protector")
      set(family "-f(no-)?stack-protector[a-z-]*")
    elseif(option MATCHES "^-([fm])(no-)?([^=]*)")
      set(family "-${CMAKE_MATCH_1}(no-)?${CMAKE_MATCH_3}")
    endif()
    hello_builder_choice(COMPILE "${family}" chosen)
    if(chosen)
      continue()
    endif()
    string(MAKE_C_IDENTIFIER "HELLO_${lang}_ACCEPTS${option}" accepted)
    check_compiler_flag(${lang} "${option}" ${accepted})
    if(${accepted})
      string(APPEND CMAKE_REQUIRED_FLAGS " ${option}")
      target_compile_options(hello_flags INTERFACE "$<$<COMPILE_LANGUAGE:${lang}>:${option}>")
    elseif(option IN_LIST arg_REQUIRED)
      set(refusal "The ${lang} compiler refuses ${option}, which every supported toolchain accepts")
      if(HELLO_REQUIRE_TESTS)
        message(FATAL_ERROR "${refusal}")
      endif()
      message(WARNING "${refusal}: the program is built without it, and the ELF tests will fail")
    endif()
  endforeach()
endfunction()
hello_add_options(CXX REQUIRED ${hello_required_options} OPTIONAL ${hello_optional_options})

# What the builder's flags leave of the stack canary and the landing pads,
# which the ELF tests then expect to find in the program.
hello_builder_choice(COMPILE "-f(no-)?stack-protector[a-z-]*" chosen)
if(chosen MATCHES "^-f(no-stack-protector|stack-protector-explicit)$")
  set(HELLO_STACK_PROTECTED OFF)
else()
  set(HELLO_STACK_PROTECTED ON)
endif()
hello_builder_choice(COMPILE "-f(no-)?cf-protection" chosen)
if(hello_x86_64 AND NOT chosen MATCHES "^-f(no-cf-protection|cf-protection=(none|return))$")
  set(HELLO_BRANCH_PROTECTED ON)
else()
  set(HELLO_BRANCH_PROTECTED OFF)
endif()

# Sets out to whether the linker takes option. GNU ld only warns about a -z
# option it does not know, so its warnings count as refusals.
function(hello_linker_accepts option out)
  string(REPLACE "LINKER:" "" name "${option}")
  string(MAKE_C_IDENTIFIER "HELLO_LINKER_ACCEPTS${name}" accepted)
  set(CMAKE_REQUIRED_LINK_OPTIONS "${option}")
  check_cxx_source_compiles("int main() { return 0; }" ${accepted} FAIL_REGEX "ignored|unrecognized|unknown")
  set(${out} ${${accepted}} PARENT_SCOPE)
endfunction()

# Full RELRO, a non-executable stack and no needless libraries, each unless
# the builder's link flags chose it or its opposite: -z lazy keeps -z now
# out, -z norelro -z relro, -z execstack -z noexecstack, --no-as-needed
# --as-needed. The ELF tests expect whichever was chosen; where neither
# chose, the toolchain's own default (lazy binding) counts.
set(HELLO_EXPECT_BIND_NOW OFF)
set(HELLO_EXPECT_RELRO ON)
set(HELLO_EXPECT_NOEXECSTACK ON)
foreach(pair IN ITEMS "-z,now;-z,(lazy|now)" "-z,relro;-z,(no)?relro" "-z,noexecstack;-z,(no)?execstack"
    "--as-needed;--(no-)?as-needed" "--no-copy-dt-needed-entries;--(no-)?copy-dt-needed-entries")
  list(GET pair 0 option)
  list(GET pair 1 family)
  hello_builder_choice(LINK "${family}" chosen)
  if(chosen)
    set(taken "${chosen}")
  else()
    hello_linker_accepts(LINKER:${option} accepted)
    if(accepted)
      target_link_options(hello_flags INTERFACE LINKER:${option})
      set(taken "${option}")
    endif()
  endif()
  if(taken STREQUAL "-z,now")
    set(HELLO_EXPECT_BIND_NOW ON)
  elseif(taken STREQUAL "-z,norelro")
    set(HELLO_EXPECT_RELRO OFF)
  elseif(taken STREQUAL "-z,execstack")
    set(HELLO_EXPECT_NOEXECSTACK OFF)
  endif()
  unset(taken)
endforeach()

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
hello_builder_choice(COMPILE "-gdwarf(-[0-9])?" chosen)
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
hello_builder_choice(COMPILE "-[DU]_FORTIFY_SOURCE" chosen)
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

# The linker marks an executable as fit for indirect branch tracking and
# shadow stacks only when every object it links is; the C library's start
# files and archive count too. So whether this build can carry the mark is
# measured here, and the ELF test holds the binary to the answer.
set(HELLO_CET_MARKABLE OFF)
if(HELLO_BRANCH_PROTECTED)
  set(CMAKE_REQUIRED_FLAGS -fcf-protection=full)
  set(CMAKE_REQUIRED_LINK_OPTIONS LINKER:-z,cet-report=error)
  if(HELLO_STATIC)
    list(APPEND CMAKE_REQUIRED_LINK_OPTIONS -static-pie)
  endif()
  check_cxx_source_compiles("int main() { return 0; }" HELLO_CET_LINKS)
  set(HELLO_CET_MARKABLE ${HELLO_CET_LINKS})
  unset(CMAKE_REQUIRED_FLAGS)
  unset(CMAKE_REQUIRED_LINK_OPTIONS)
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

# Links target as a static PIE. Its PIE property is dropped, so that CMake
# adds no -pie of its own: GCC lets that -pie undo -static-pie, and Clang
# warns that it goes unused.
function(hello_link_static_pie target)
  set_property(TARGET ${target} PROPERTY POSITION_INDEPENDENT_CODE)
  target_compile_options(${target} PRIVATE -fPIE)
  target_link_options(${target} PRIVATE -static-pie)
endfunction()
