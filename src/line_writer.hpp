// SPDX-FileCopyrightText: 2026 the hello authors
// SPDX-License-Identifier: MIT

// Writing one line to a stream as a unit.
#pragma once

#include <cstdio>
#include <optional>
#include <string_view>

namespace hello {

// Holds a stream's lock from construction to destruction, so that the pieces
// of a line cannot interleave with other output to the same stream.
class LineWriter {
public:
    explicit LineWriter(std::FILE* stream) noexcept : stream_{stream} { flockfile(stream_); }
    ~LineWriter() { funlockfile(stream_); }

    LineWriter(const LineWriter&) = delete;
    LineWriter& operator=(const LineWriter&) = delete;
    LineWriter(LineWriter&&) = delete;
    LineWriter& operator=(LineWriter&&) = delete;

    // Throws std::system_error when the stream takes less than all of text.
    void write(std::string_view text) const;

    // Unchecked: a failure leaves the stream's error flag set, which
    // close_stdout() reports.
    void put(char c) const noexcept { static_cast<void>(fputc_unlocked(c, stream_)); }

private:
    std::FILE* stream_;
};

// Gives stdout a buffer of the program's own that a line fits in whole, so
// that the line leaves in one write(2) even when stdout is unbuffered on
// entry (stdbuf -o0, or stdio had no memory for a buffer), and lines of runs
// sharing a pipe cannot interleave. Call it before any output to stdout.
void buffer_stdout() noexcept;

// Writes text and a line feed to stdout under one lock. Throws
// std::system_error, without writing the line feed, if the text is not taken
// whole; its code is the failure's errno, or 0 where the failure set none.
void write_line(std::string_view text);

// Pushes out what stdout still buffers and closes its descriptor. Returns
// nothing where all went well; else the errno of the first write to it, or
// of the close, that failed, or 0 where the failure set none, so that output
// the system did not take never counts as success. Call it after
// write_line. The stream itself stays open, and empty.
[[nodiscard]] std::optional<int> close_stdout() noexcept;

} // namespace hello
