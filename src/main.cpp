// hello: print a greeting, and fail loudly if it could not be delivered.

#include "line_writer.hpp"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string_view>
#include <system_error>
#include <unistd.h>

namespace {

constexpr std::string_view greeting{"Hello, World!"};

// If stderr fails too there is nobody left to tell; the status still does.
void report_write_error(const std::system_error& error)
{
    // what() is only the error number's description, made when the error
    // was; printing it needs no memory, which may be what ran out.
    if (error.code().value() != 0)
        std::fprintf(stderr, "hello: write error: %s\n", error.what());
    else
        std::fputs("hello: write error\n", stderr);
}

// _exit, not exit: exit would flush stdout once more and could emit part
// of the greeting after its failure was reported.
[[noreturn]] void fail()
{
    _exit(EXIT_FAILURE);
}

// Raising the error needs memory. With none left even for that, the C++
// runtime terminates instead of throwing, and errno then says only that
// memory ran out; the write has failed all the same.
[[noreturn]] void report_unraised_write_error() noexcept
{
    std::fputs("hello: write error\n", stderr);
    fail();
}

} // namespace

int main()
{
    std::set_terminate(report_unraised_write_error);
    hello::buffer_stdout();
    try {
        hello::write_line(greeting);
        hello::close_stdout();
        return EXIT_SUCCESS;
    } catch (const std::system_error& error) {
        report_write_error(error);
    }
    fail();
}
