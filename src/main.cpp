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

// Ends with _exit, not exit: exit would flush stdout once more and could
// emit part of the greeting after its failure was reported. If stderr fails
// too there is nobody left to tell; the status still does.
[[noreturn]] void die_of_write_error(const std::system_error& error)
{
    // what() is only the error number's description, made when the error
    // was; printing it needs no memory, which may be what ran out.
    if (error.code().value() != 0)
        std::fprintf(stderr, "hello: write error: %s\n", error.what());
    else
        std::fputs("hello: write error\n", stderr);
    _exit(EXIT_FAILURE);
}

// Raising the error needs memory. With none left even for that, the C++
// runtime terminates instead of throwing, and errno then says only that
// memory ran out; the write has failed all the same.
[[noreturn]] void die_of_unreported_write_error() noexcept
{
    std::fputs("hello: write error\n", stderr);
    _exit(EXIT_FAILURE);
}

} // namespace

int main()
{
    std::set_terminate(die_of_unreported_write_error);
    try {
        hello::write_line(greeting);
        hello::flush_stdout();
    } catch (const std::system_error& error) {
        die_of_write_error(error);
    }
    return EXIT_SUCCESS;
}
