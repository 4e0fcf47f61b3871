// SPDX-FileCopyrightText: 2026 the hello authors
// SPDX-License-Identifier: MIT

// Preloaded into a run of the dynamically linked hello: once stdout has been
// passed to fclose, any later stdio call on it, whoever makes it (the
// program, or the C++ runtime's exit), ends the run with status 98 and says
// so on stderr. A closed stream is gone; using it is undefined.

#include <bit>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include <dlfcn.h>
#include <unistd.h>

namespace {

constexpr int used_after_close = 98;

std::FILE* closed_stdout = nullptr;

template <typename Function> Function next_definition(const char* name)
{
    return std::bit_cast<Function>(dlsym(RTLD_NEXT, name));
}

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

// Each passes the call on to the C library's once its stream f is checked,
// and is declared as the C library declares it, noexcept where that says so.
#define HELLO_GUARD(ret, name, params, args, ...)                                                                      \
    extern "C" ret name params __VA_ARGS__                                                                             \
    {                                                                                                                  \
        static auto* const next = next_definition<ret(*) params>(#name);                                               \
        check(f, #name);                                                                                               \
        return next args;                                                                                              \
    }

// NOLINTBEGIN(cppcoreguidelines-macro-usage,bugprone-macro-parentheses)
HELLO_GUARD(int, fflush, (std::FILE * f), (f))
HELLO_GUARD(int, fflush_unlocked, (std::FILE * f), (f))
HELLO_GUARD(std::size_t, fwrite, (const void* p, std::size_t s, std::size_t n, std::FILE* f), (p, s, n, f))
HELLO_GUARD(std::size_t, fwrite_unlocked, (const void* p, std::size_t s, std::size_t n, std::FILE* f), (p, s, n, f))
HELLO_GUARD(int, fputs, (const char* s, std::FILE* f), (s, f))
HELLO_GUARD(int, fputc, (int c, std::FILE* f), (c, f))
HELLO_GUARD(int, putc, (int c, std::FILE* f), (c, f))
HELLO_GUARD(int, ferror, (std::FILE * f), (f), noexcept)
HELLO_GUARD(int, fileno, (std::FILE * f), (f), noexcept)
HELLO_GUARD(int, setvbuf, (std::FILE * f, char* b, int m, std::size_t s), (f, b, m, s), noexcept)
HELLO_GUARD(void, flockfile, (std::FILE * f), (f), noexcept)
HELLO_GUARD(void, funlockfile, (std::FILE * f), (f), noexcept)
HELLO_GUARD(int, ftrylockfile, (std::FILE * f), (f), noexcept)
// NOLINTEND(cppcoreguidelines-macro-usage,bugprone-macro-parentheses)

extern "C" int fclose(std::FILE* stream)
{
    static auto* const next = next_definition<int (*)(std::FILE*)>("fclose");
    check(stream, "fclose");
    if (stream == stdout)
        closed_stdout = stream;
    return next(stream);
}
