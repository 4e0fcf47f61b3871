// SPDX-FileCopyrightText: 2026 the hello authors
// SPDX-License-Identifier: MIT

// hello: print a greeting, or say on stderr why the system did not take it
// and exit 1.

#include "line_writer.hpp"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string_view>
#include <system_error>
#include <unistd.h>

namespace {

constexpr std::string_view greeting{"Hello, World!"};

// Writes "hello: write error", then ": " and the reason if there is one, and
// a line feed, to stderr in one write. It is put together here, not by
// fprintf: for the unbuffered stderr that formats in some 8 KiB of stack,
// more than a successful run needs, so a run with just enough stack to
// succeed would crash instead of reporting. A reason too long for the buffer
// is cut; none of the C library's messages comes near that. If stderr fails
// too, there is nobody left to tell; the status still does.
void report_write_error(const char* reason) noexcept
{
    std::array<char, 128> message{};
    // The last byte is kept for the line feed.
    char* const end = message.data() + message.size() - 1;
    char* out = stpcpy(message.data(), "hello: write error");
    if (reason != nullptr) {
        out = stpcpy(out, ": ");
        const std::size_t length = strnlen(reason, static_cast<std::size_t>(end - out));
        out = static_cast<char*>(std::memcpy(out, reason, length)) + length;
    }
    *out++ = '\n';
    static_cast<void>(std::fwrite(message.data(), 1, static_cast<std::size_t>(out - message.data()), stderr));
}

// Raising the error needs memory. With none left even for that, the C++
// runtime terminates instead of throwing, and the reason is lost; the write
// has failed all the same. A terminate handler must not return, and exit's
// clean-up has no business running with an exception unhandled.
[[noreturn]] void report_unraised_write_error() noexcept
{
    report_write_error(nullptr);
    _exit(EXIT_FAILURE);
}

} // namespace

int main()
{
    std::set_terminate(report_unraised_write_error);
    hello::buffer_stdout();
    try {
        hello::write_line(greeting);
        hello::close_stdout();
    } catch (const std::system_error& error) {
        report_write_error(error.what());
        return EXIT_FAILURE;
    }
    return EXIT_SUCCESS;
}
