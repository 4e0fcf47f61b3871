// SPDX-FileCopyrightText: 2026 the hello authors
// SPDX-License-Identifier: MIT

// Copies of a size the compiler cannot know, compiled with the program's own
// flags for the ELF test to read. Whether the program's binary shows its
// fortification depends on what the compiler proves: GCC finds all of the
// program's copies safe, and a copy proved safe is left unchecked, while
// Clang keeps one checked. Copies like these stay checked under both.

#include <array>
#include <cstdlib>
#include <cstring>

namespace {

std::array<char, 16> fixed{};

} // namespace

// The destination's size is known when compiled: checked from level 1 on.
extern "C" void probe_copy_into_fixed(const char* from, std::size_t size)
{
    std::memcpy(fixed.data(), from, size);
}

// The destination's size is known only when run: checked from level 3 on.
extern "C" char* probe_copy_into_allocated(const char* from, std::size_t room, std::size_t size)
{
    auto* to = static_cast<char*>(std::malloc(room)); // NOLINT(cppcoreguidelines-no-malloc): its size is what counts
    if (to != nullptr)
        std::memcpy(to, from, size);
    return to;
}
