// SPDX-FileCopyrightText: 2026 the hello authors
// SPDX-License-Identifier: MIT

// Preloaded into a run of the dynamically linked hello: a call of any of the
// C library's functions through which a program reads its environment, sets
// its locale from it or opens a file ends the run with status 97 and says
// so on stderr. The program's calls and its C++ runtime's come through here;
// the dynamic loader's and the C library's calls within itself do not.

#include "next_definition.hpp"

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include <unistd.h>

namespace {

constexpr int read_its_input = 97;

[[noreturn]] void caught(std::string_view call)
{
    for (const std::string_view piece : {std::string_view{"input guard: "}, call, std::string_view{" called\n"}})
        if (write(STDERR_FILENO, piece.data(), piece.size()) < 0)
            break;
    _exit(read_its_input);
}

} // namespace

// Declared as the C library declares them, noexcept where it says so.
// NOLINTBEGIN(cert-dcl58-cpp)
extern "C" char* getenv(const char* /*name*/) noexcept
{
    caught("getenv");
}

extern "C" char* secure_getenv(const char* /*name*/) noexcept
{
    caught("secure_getenv");
}

// Asking for the locale in force reads nothing; naming one, "" above all,
// which means the environment's, does.
extern "C" char* setlocale(int category, const char* locale) noexcept
{
    static auto* const next = test::next_definition<char* (*)(int, const char*)>("setlocale");
    if (locale != nullptr)
        caught("setlocale");
    return next(category, locale);
}

extern "C" std::FILE* fopen(const char* /*filename*/, const char* /*modes*/)
{
    caught("fopen");
}

extern "C" std::FILE* fopen64(const char* /*filename*/, const char* /*modes*/)
{
    caught("fopen64");
}

extern "C" int open(const char* /*file*/, int /*oflag*/, ...)
{
    caught("open");
}

extern "C" int open64(const char* /*file*/, int /*oflag*/, ...)
{
    caught("open64");
}

extern "C" int openat(int /*fd*/, const char* /*file*/, int /*oflag*/, ...)
{
    caught("openat");
}

extern "C" int openat64(int /*fd*/, const char* /*file*/, int /*oflag*/, ...)
{
    caught("openat64");
}
// NOLINTEND(cert-dcl58-cpp)
