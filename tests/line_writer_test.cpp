// SPDX-FileCopyrightText: 2026 the hello authors
// SPDX-License-Identifier: MIT

// The write step and the delivery check in-process, in a child whose stdout
// the test points at a target that refuses some of the line.

#include "child.hpp"
#include "line_writer.hpp"
#include "next_definition.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>

#include <csignal>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

using test::Fd;

// Where stdout goes, what its far end holds afterwards, and the file-size
// limit it is written under.
struct Target {
    Fd fd;
    std::function<std::string()> received = [] { return std::string{}; };
    rlim_t file_size_limit = RLIM_INFINITY;
};

// A non-blocking pipe with room for exactly `room` more bytes. Writes of up
// to a page are all-or-nothing, so the text is refused whole when it does not
// fit, while a lone line feed still would.
Target pipe_with_room(int room)
{
    auto pipe = std::make_shared<test::Pipe>(test::make_pipe());
    const int page = static_cast<int>(sysconf(_SC_PAGESIZE));
    EXPECT_EQ(fcntl(pipe->write.get(), F_SETPIPE_SZ, page), page);
    const auto filled = static_cast<std::size_t>(page - room);
    const std::string filler(filled, 'x');
    EXPECT_EQ(write(pipe->write.get(), filler.data(), filler.size()), static_cast<ssize_t>(filler.size()));
    fcntl(pipe->write.get(), F_SETFL, O_NONBLOCK);
    return {Fd{fcntl(pipe->write.get(), F_DUPFD_CLOEXEC, 0)},
        [pipe, filled] { return test::drain(pipe->read.get()).substr(filled); }};
}

Target device(const char* path)
{
    return {test::open_file(path, O_WRONLY)};
}

// A file that takes only its first `size` bytes; the write past them fails
// with EFBIG, since the test ignores SIGXFSZ.
Target file_limited_to(rlim_t size)
{
    const std::string path = test::temp_path("limited");
    return {test::open_file(path, O_WRONLY | O_CREAT | O_TRUNC), [path] { return test::read_file(path); }, size};
}

struct Case : test::Row {
    std::function<Target()> target;
    int buffering; // _IONBF or _IOFBF
    std::string failed_in; // "write_line", "close_stdout" or "" for none
    int error; // 0 where the failure set no errno
    std::string received;
    std::optional<test::Supervised> supervised{}; // stdout's calls, answered by the test
};

// What the child reports: where it failed, the error, its message, and
// whether another thread could take stdout's lock once the step was done.
struct Report {
    std::string failed_in;
    int error = 0;
    bool generic = false;
    bool lock_free = false;
    std::string what;
};

bool lock_is_free()
{
    bool free = false;
    std::thread other{[&free] {
        free = ftrylockfile(stdout) == 0;
        if (free)
            funlockfile(stdout);
    }};
    other.join();
    return free;
}

[[noreturn]] void run_step(int buffering)
{
    if (std::setvbuf(stdout, nullptr, buffering, BUFSIZ) != 0)
        _exit(1);
    // Left by some earlier call that failed: it must not pass for the
    // reason of a failure that sets no errno.
    errno = EDOM;
    try {
        hello::write_line("Hello, World!");
    } catch (const std::system_error& error) {
        std::fprintf(stderr, "write_line %d %d %d\n%s", error.code().value(),
            error.code().category() == std::generic_category() ? 1 : 0, lock_is_free() ? 1 : 0, error.what());
        _exit(0);
    }
    const bool lock_free = lock_is_free();
    const std::optional<int> error = hello::close_stdout();
    // The close hands back a bare errno: no category, no message.
    std::fprintf(stderr, "%s %d 0 %d\n", error ? "close_stdout" : "-", error.value_or(0), lock_free ? 1 : 0);
    _exit(0);
}

Report parse(const std::string& text)
{
    std::istringstream in{text};
    Report report;
    in >> report.failed_in >> report.error >> report.generic >> report.lock_free;
    in.ignore(1);
    std::getline(in, report.what, '\0');
    if (report.failed_in == "-")
        report.failed_in.clear();
    return report;
}

class WriteStep : public testing::TestWithParam<Case> {};

TEST_P(WriteStep, RaisesWhereRefusedAndReleasesTheLock)
{
    const Case& c = GetParam();
    const Target target = c.target();
    test::Setup setup{.out = target.fd.get(), .ignored_signals = {SIGXFSZ}, .supervised = c.supervised};
    if (target.file_size_limit != RLIM_INFINITY)
        setup.limits.emplace_back(RLIMIT_FSIZE, target.file_size_limit);
    const test::Outcome outcome = test::run_child(setup, [&] { run_step(c.buffering); });
    if (outcome.exited_with(test::cannot_set_up))
        GTEST_SKIP() << outcome.err;
    ASSERT_TRUE(outcome.exited_with(0)) << outcome.describe();

    const Report report = parse(outcome.err);
    EXPECT_EQ(report.failed_in, c.failed_in);
    EXPECT_EQ(report.error, c.error);
    EXPECT_TRUE(report.lock_free);
    // The error raised carries the errno in the generic category, and no
    // message of its own: what the C++ runtime makes of the code alone,
    // which for 0 is "Success" in libstdc++ and nothing in libc++.
    if (c.failed_in == "write_line") {
        EXPECT_TRUE(report.generic);
        EXPECT_EQ(report.what, std::system_error(c.error, std::generic_category()).what());
    }
    EXPECT_EQ(target.received(), c.received);
}

INSTANTIATE_TEST_SUITE_P(Targets, WriteStep,
    testing::Values(Case{{"Delivered"}, [] { return pipe_with_room(100); }, _IONBF, "", 0, "Hello, World!\n"},
        Case{{"TextRefusedByFullDevice"}, [] { return device("/dev/full"); }, _IONBF, "write_line", ENOSPC, ""},
        Case{{"TextRefusedByClosedStdout"}, [] { return Target{}; }, _IONBF, "write_line", EBADF, ""},
        Case{{"TextDoesNotFitNoLineFeedFollows"}, [] { return pipe_with_room(13 - 1); }, _IONBF, "write_line", EAGAIN,
            ""},
        Case{{"TextTakenInPart"}, [] { return file_limited_to(5); }, _IONBF, "write_line", EFBIG, "Hello"},
        Case{{"LineFeedDoesNotFitCaughtAtClose"}, [] { return pipe_with_room(13); }, _IONBF, "close_stdout", EAGAIN,
            "Hello, World!"},
        Case{{"BufferedLineRefusedAtClose"}, [] { return device("/dev/full"); }, _IOFBF, "close_stdout", ENOSPC, ""},
        Case{{"TextGivenANegativeCountThatIsNoError"}, [] { return device("/dev/null"); }, _IONBF, "write_line", 0, "",
            test::Supervised{SYS_write, 1, {{test::Answer::Kind::returns, -4096}}}},
        Case{{"BufferedLineOvercountedAtClose"}, [] { return device("/dev/null"); }, _IOFBF, "close_stdout", 0, "",
            test::Supervised{SYS_write, 1, {{test::Answer::Kind::returns, 15}}}},
        Case{{"CloseReturnsAPositiveValue"}, [] { return device("/dev/null"); }, _IOFBF, "close_stdout", 0, "",
            test::Supervised{SYS_close, 1, {{test::Answer::Kind::returns, 1}}}}),
    test::RowName{});

// True once thread tid of this process is blocked in a write(2) of one
// byte to stdout, as the kernel shows it; false after ten seconds.
bool blocked_writing_one_byte(pid_t tid)
{
    const std::string path = "/proc/self/task/" + std::to_string(tid) + "/syscall";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds{10};
    while (std::chrono::steady_clock::now() < deadline) {
        // The call's number, then its arguments: descriptor, buffer, count.
        std::istringstream state{test::read_file(path)};
        long call = -1;
        std::string fd;
        std::string buffer;
        std::string count;
        state >> call >> fd >> buffer >> count;
        if (call == SYS_write && fd == "0x1" && count == "0x1")
            return true;
        std::this_thread::yield();
    }
    return false;
}

// While the line feed waits for room in a pipe that the text filled,
// another thread must not get stdout's lock, and once the pipe is drained
// and the line done, it must. That the lock is not let go between text and
// line feed is the next test's: a line feed written with a lock of its own
// would hold one here too.
TEST(LineWriter, HoldsTheLockWhileTheLineFeedWaits)
{
    if (test::read_file("/proc/thread-self/syscall").empty())
        GTEST_SKIP() << "this kernel does not show a thread's system call in /proc/self/task/TID/syscall";
    const test::Pipe pipe = test::make_pipe();
    const int page = static_cast<int>(sysconf(_SC_PAGESIZE));
    ASSERT_EQ(fcntl(pipe.write.get(), F_SETPIPE_SZ, page), page);
    const std::string filler(static_cast<std::size_t>(page) - 13, 'x');
    ASSERT_EQ(write(pipe.write.get(), filler.data(), filler.size()), static_cast<ssize_t>(filler.size()));
    const int read_end = pipe.read.get();

    const test::Outcome outcome = test::run_child({.out = pipe.write.get()}, [&] {
        if (std::setvbuf(stdout, nullptr, _IONBF, 0) != 0)
            _exit(1);
        bool blocked = false;
        bool held = false;
        std::thread other{[&] {
            blocked = blocked_writing_one_byte(getpid());
            held = ftrylockfile(stdout) != 0;
            if (!held)
                funlockfile(stdout);
            // Frees the room that the line feed waits for.
            std::array<char, 4096> buffer{};
            for (auto left = static_cast<std::size_t>(page); left > 0;) {
                const ssize_t got = read(read_end, buffer.data(), std::min(left, buffer.size()));
                if (got <= 0)
                    break;
                left -= static_cast<std::size_t>(got);
            }
        }};
        hello::write_line("Hello, World!");
        other.join();
        std::fprintf(stderr, "%d %d %d", blocked ? 1 : 0, held ? 1 : 0, lock_is_free() ? 1 : 0);
        _exit(0);
    });
    ASSERT_TRUE(outcome.exited_with(0)) << outcome.describe();
    EXPECT_EQ(outcome.err, "1 1 1") << "blocked at the line feed, lock held then, lock free after";
    EXPECT_EQ(test::drain(pipe.read.get()), "\n");
}

// The line writer's own lock calls and each write that reaches stdout, in
// order, while a test records them; see flockfile below.
std::string* lock_log = nullptr;

// A stream whose every write is recorded, unbuffered so that each piece of
// the line reaches it as its own write.
std::FILE* recording_stream()
{
    cookie_io_functions_t calls{};
    calls.write = [](void* /*cookie*/, const char* data, std::size_t size) -> ssize_t {
        *lock_log += "write[" + std::string{data, size} + "] ";
        return static_cast<ssize_t>(size);
    };
    std::FILE* stream = fopencookie(nullptr, "w", calls);
    if (stream == nullptr || std::setvbuf(stream, nullptr, _IONBF, 0) != 0)
        _exit(1);
    return stream;
}

// Text and line feed go out under one taking of the lock: not two, and not
// the line feed's own.
TEST(LineWriter, TakesTheLockOnceForTextAndLineFeed)
{
    const test::Outcome outcome = test::run_child({}, [] {
        std::string log;
        stdout = recording_stream();
        lock_log = &log;
        hello::write_line("Hello, World!");
        lock_log = nullptr;
        std::fputs(log.c_str(), stderr);
        _exit(0);
    });
    ASSERT_TRUE(outcome.exited_with(0)) << outcome.describe();
    EXPECT_EQ(outcome.err, "lock write[Hello, World!] write[\n] unlock ");
}

} // namespace

// The test program's own flockfile and funlockfile, which the line writer
// calls in place of the C library's; stdio's own locking inside fwrite and
// fputc does not come through here. They pass each call on to the C library,
// and record it while a test asks.

extern "C" void flockfile(std::FILE* stream) noexcept
{
    static auto* const next = test::next_definition<void (*)(std::FILE*)>("flockfile");
    next(stream);
    if (lock_log != nullptr)
        *lock_log += "lock ";
}

extern "C" void funlockfile(std::FILE* stream) noexcept
{
    static auto* const next = test::next_definition<void (*)(std::FILE*)>("funlockfile");
    if (lock_log != nullptr)
        *lock_log += "unlock ";
    next(stream);
}
