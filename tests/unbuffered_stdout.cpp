// SPDX-FileCopyrightText: 2026 the hello authors
// SPDX-License-Identifier: MIT

// Preloaded into a run of the dynamically linked hello: setvbuf on stdout
// fails, as if no buffer could be given, and leaves stdout unbuffered. A
// refused write then shows at the write of the text itself, not only when
// stdout is flushed, as it can nowhere else in the program.

#include "next_definition.hpp"

#include <cstdio>

// Named as the C library names them.
extern "C" int setvbuf(std::FILE* stream, char* buf, int modes, std::size_t n) noexcept
{
    static auto* const next = test::next_definition<int (*)(std::FILE*, char*, int, std::size_t)>("setvbuf");
    if (stream != stdout)
        return next(stream, buf, modes, n);
    static_cast<void>(next(stream, nullptr, _IONBF, 0));
    return EOF;
}
