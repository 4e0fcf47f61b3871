// SPDX-FileCopyrightText: 2026 the hello authors
// SPDX-License-Identifier: MIT

#include "line_writer.hpp"

#include <array>
#include <cerrno>
#include <system_error>

#include <unistd.h>

namespace hello {

namespace {

// errno is taken before the throw: allocating the exception may call malloc,
// and a malloc that fails sets errno to ENOMEM before the C++ runtime falls
// back to its emergency pool.
[[noreturn]] void throw_errno()
{
    const int error = errno;
    throw std::system_error{error, std::generic_category()};
}

} // namespace

void LineWriter::write(std::string_view text) const
{
    if (std::fwrite(text.data(), 1, text.size(), stream_) != text.size())
        throw_errno();
}

void buffer_stdout() noexcept
{
    // Static, because stdio writes through it for as long as stdout is open,
    // long after this returns. Small, because it counts against the memory
    // the program needs to start at all, but not under 128 bytes: glibc
    // writes a block straight past a smaller buffer. setvbuf fails only
    // when it cannot write out what the stream already holds, and nothing
    // has been written to it yet.
    static std::array<char, 256> buffer{};
    static_cast<void>(std::setvbuf(stdout, buffer.data(), _IOFBF, buffer.size()));
}

void write_line(std::string_view text)
{
    // Some failures set no errno: a write(2) that returns more than it was
    // asked, or a negative count that is no error number. errno is cleared
    // first, so that such a failure reads as 0 rather than as whatever an
    // earlier call, the C library's start-up included, left behind.
    errno = 0;
    const LineWriter line{stdout};
    line.write(text);
    line.put('\n');
}

std::optional<int> close_stdout() noexcept
{
    // The error flag is all that is left of an earlier failed write (the
    // unchecked line feed); errno still holds that write's error, since a
    // successful flush leaves it alone. Some filesystems (NFS, some FUSE
    // ones) report a failed write-back only when a descriptor is closed.
    // fclose is not used: the C++ runtime's exit may flush stdout again
    // (libc++'s does), and a closed stream must not be touched; an open,
    // empty one writes nothing. Failure is what the calls return, never
    // errno: close returns 0 on success, and anything else is a failure,
    // with errno still 0 from write_line where the call set none.
    std::optional<int> failure;
    if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0)
        failure = errno;
    if (close(STDOUT_FILENO) != 0 && !failure)
        failure = errno;
    return failure;
}

} // namespace hello
