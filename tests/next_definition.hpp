// SPDX-FileCopyrightText: 2026 the hello authors
// SPDX-License-Identifier: MIT

// For a function that takes the place of the C library's: the definition
// it takes the place of, to pass calls on to.
#pragma once

#include <bit>

#include <dlfcn.h>

namespace test {

template <typename Function> Function next_definition(const char* name)
{
    return std::bit_cast<Function>(dlsym(RTLD_NEXT, name));
}

} // namespace test
