// SPDX-FileCopyrightText: 2026 the hello authors
// SPDX-License-Identifier: MIT

// A function that only the strong stack protector guards, compiled with the
// program's own flags for the ELF test to read: its one array holds ints,
// and -fstack-protector guards only functions with an array of chars.

#include <array>
#include <cstddef>

// Fills values through an opaque call, so that the array stays on the stack.
extern "C" void probe_fill(int* values, std::size_t count);

extern "C" int probe_int_array(std::size_t index)
{
    std::array<int, 4> values{};
    probe_fill(values.data(), values.size());
    return values.at(index % values.size());
}
