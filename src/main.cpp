// SPDX-FileCopyrightText: 2026 the hello authors
// SPDX-License-Identifier: MIT

// hello: print a greeting, or say on stderr why the system did not take it
// and exit 1.

#include "line_writer.hpp"

#include <array>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>
#include <string_view>
#include <system_error>
#include <unistd.h>

namespace {

constexpr std::string_view greeting{"Hello, World!"};

// Writes "hello: write error", then ": " and the reason where error is an
// error number, and a line feed, to stderr. A failure that set no errno
// (error 0) has no reason to give. The reason is the C library's English text for the
// error, as strerror gives it in the C locale: its description, or "Unknown
// error N" for a number it has none for, such as a FUSE or network
// filesystem may return. It is put together here, not by strerror or
// fprintf: strerror goes through the message catalogues and makes "Unknown
// error N" with asprintf, fprintf formats in some 8 KiB of stack, and a run
// with just enough stack and memory to succeed has room for neither. It
// goes out past stdio, in one write(2): however stderr is buffered, the
// line then leaves whole and at once, even when the process ends by _exit.
// If stderr fails too, there is nobody left to tell; the status still does.
void report_write_error(int error) noexcept
{
    std::array<char, 128> message{};
    // The last byte is kept for the line feed; the longest reason, EILSEQ's,
    // takes under half of the rest.
    char* const end = message.data() + message.size() - 1;
    char* out = stpcpy(message.data(), "hello: write error");
    if (error > 0) {
        out = stpcpy(out, ": ");
        if (const char* description = strerrordesc_np(error)) {
            const std::size_t length = strnlen(description, static_cast<std::size_t>(end - out));
            out = static_cast<char*>(std::memcpy(out, description, length)) + length;
        } else {
            out = stpcpy(out, "Unknown error ");
            // The number's digits, the last first, by hand: std::to_chars
            // takes more stack in an unoptimised build than success does.
            char* digit = out;
            for (int rest = error; rest >= 10; rest /= 10)
                ++digit;
            out = digit + 1;
            for (int rest = error; rest != 0; rest /= 10)
                *digit-- = static_cast<char>('0' + rest % 10);
        }
    }
    *out++ = '\n';
    // stderr may take part of it (a file that fills up, a tracer that
    // clamps the count), and the rest is then tried; a write that takes
    // nothing ends the loop as a failure does, or it could go on for ever.
    for (const char* next = message.data(); next < out;) {
        const ssize_t written = write(STDERR_FILENO, next, static_cast<std::size_t>(out - next));
        if (written <= 0)
            break;
        next += written;
    }
}

// When allocation fails as the write's error is raised, the exception object
// still comes from the C++ runtime's emergency pool, but the system_error's
// message cannot be built: its constructor throws std::bad_alloc instead,
// which main does not catch, and the runtime calls this. The reason is lost;
// the write has failed all the same. A terminate handler must not return,
// and exit's clean-up has no business running with an exception unhandled.
[[noreturn]] void report_unraised_write_error() noexcept
{
    report_write_error(0);
    _exit(EXIT_FAILURE);
}

} // namespace

int main()
{
    std::set_terminate(report_unraised_write_error);
    hello::buffer_stdout();
    try {
        hello::write_line(greeting);
    } catch (const std::system_error& error) {
        report_write_error(error.code().value());
        return EXIT_FAILURE;
    }
    // The close hands its error back rather than throwing it: unwinding
    // needs more stack than a successful run, and a run with just enough to
    // succeed must still be able to report.
    if (const std::optional<int> error = hello::close_stdout()) {
        report_write_error(*error);
        return EXIT_FAILURE;
    }
    return EXIT_SUCCESS;
}
