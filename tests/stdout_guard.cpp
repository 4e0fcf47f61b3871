// SPDX-FileCopyrightText: 2026 the hello authors
// SPDX-License-Identifier: MIT

// Preloaded into a run of the dynamically linked hello: once stdout has been
// passed to fclose, any later stdio call on it, whoever makes it (the
// program, or the C++ runtime's exit), ends the run with status 98 and says
// so on stderr. A closed stream is gone; using it is undefined.

#include "next_definition.hpp"

#include <cstdio>
#include <cstdlib>
#include <string_view>

#include <unistd.h>

namespace {

using test::next_definition;

constexpr int used_after_close = 98;

std::FILE* closed_stdout = nullptr;

void check(std::FILE* stream, std::string_view call)
{
    if (stream == nullptr || stream != closed_stdout)
        return;
    for (const std::string_view piece :
        {std::string_view{"stdout guard: "}, call, std::string_view{" on stdout after fclose(stdout)\n"}})
        if (write(STDERR_FILENO, piece.data(), piece.size()) < 0)
            break;
    _exit(used_after_close);
}

} // namespace

// Each passes the call on to the C library's once its stream is checked,
// and is declared as the C library declares it: the same parameter names,
// and noexcept where that says so. A preload needs a function of each name,
// which only a macro can stamp out.
// NOLINTBEGIN(cppcoreguidelines-macro-usage,bugprone-macro-parentheses)
#define HELLO_GUARD(ret, name, params, args, stream, ...)                                                              \
    extern "C" ret name params __VA_ARGS__                                                                             \
    {                                                                                                                  \
        static auto* const next = next_definition<ret(*) params>(#name);                                               \
        check(stream, #name);                                                                                          \
        return next args;                                                                                              \
    }

HELLO_GUARD(int, fflush, (std::FILE * stream), (stream), stream)
HELLO_GUARD(int, fflush_unlocked, (std::FILE * stream), (stream), stream)
HELLO_GUARD(std::size_t, fwrite, (const void* ptr, std::size_t size, std::size_t n, std::FILE* s), (ptr, size, n, s), s)
HELLO_GUARD(std::size_t, fwrite_unlocked, (const void* ptr, std::size_t size, std::size_t n, std::FILE* stream),
    (ptr, size, n, stream), stream)
HELLO_GUARD(int, fputs, (const char* s, std::FILE* stream), (s, stream), stream)
HELLO_GUARD(int, fputc, (int c, std::FILE* stream), (c, stream), stream)
HELLO_GUARD(int, putc, (int c, std::FILE* stream), (c, stream), stream)
HELLO_GUARD(int, ferror, (std::FILE * stream), (stream), stream, noexcept)
HELLO_GUARD(int, fileno, (std::FILE * stream), (stream), stream, noexcept)
HELLO_GUARD(
    int, setvbuf, (std::FILE * stream, char* buf, int modes, std::size_t n), (stream, buf, modes, n), stream, noexcept)
HELLO_GUARD(void, flockfile, (std::FILE * stream), (stream), stream, noexcept)
HELLO_GUARD(void, funlockfile, (std::FILE * stream), (stream), stream, noexcept)
HELLO_GUARD(int, ftrylockfile, (std::FILE * stream), (stream), stream, noexcept)
// NOLINTEND(cppcoreguidelines-macro-usage,bugprone-macro-parentheses)

extern "C" int fclose(std::FILE* stream)
{
    static auto* const next = next_definition<int (*)(std::FILE*)>("fclose");
    check(stream, "fclose");
    if (stream == stdout)
        closed_stdout = stream;
    return next(stream);
}
