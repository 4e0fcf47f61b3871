#include "line_writer.hpp"

#include <array>
#include <cerrno>
#include <system_error>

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
    // Static, because stdio still holds it when the process exits. Small,
    // because it counts against the memory the program needs to start at
    // all, but not under 128 bytes: glibc writes a block straight past a
    // smaller buffer. setvbuf fails only when it cannot write out what the
    // stream already holds, and nothing has been written to it yet.
    static std::array<char, 256> buffer{};
    static_cast<void>(std::setvbuf(stdout, buffer.data(), _IOFBF, buffer.size()));
}

void write_line(std::string_view text)
{
    const LineWriter line{stdout};
    line.write(text);
    line.put('\n');
}

void close_stdout()
{
    // A failing fflush sets errno. An error flag left by an earlier write
    // (the unchecked line feed) comes with that write's errno, since nothing
    // has failed after it.
    if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0)
        throw_errno();
    // Some filesystems (NFS, some FUSE ones) report a failed write-back only
    // when the descriptor is closed.
    if (std::fclose(stdout) != 0)
        throw_errno();
}

} // namespace hello
