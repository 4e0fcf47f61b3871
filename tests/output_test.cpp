// SPDX-FileCopyrightText: 2026 the hello authors
// SPDX-License-Identifier: MIT

// Where the greeting goes: targets that must receive exactly the line, and
// faults that must end in the diagnostic and status 1, or death by SIGPIPE.

#include "child.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using test::Fd;
using test::Outcome;

const std::string line = "Hello, World!\n";

Outcome plain(const test::Setup& setup)
{
    return test::run_hello(setup);
}

// One run of hello and whatever reached its output's far end.
struct Delivery {
    Outcome outcome;
    std::string received;
};

Delivery to_file(int flags, const std::string& before = "")
{
    const std::string path = test::temp_path("out");
    {
        const Fd file = test::open_file(path, O_WRONLY | O_CREAT | O_TRUNC);
        EXPECT_EQ(write(file.get(), before.data(), before.size()), static_cast<ssize_t>(before.size()));
    }
    const Fd file = test::open_file(path, flags);
    Outcome outcome = test::run_hello({.out = file.get()});
    return {outcome, test::read_file(path)};
}

Delivery to_pipe()
{
    const test::Pipe pipe = test::make_pipe();
    Outcome outcome = test::run_hello({.out = pipe.write.get()});
    return {outcome, test::drain(pipe.read.get())};
}

// A datagram-like socket keeps each write(2) a record of its own, so the
// first record shows whether the line left in one write.
Delivery to_socket(int type, const std::function<Outcome(const test::Setup&)>& run = plain)
{
    const auto [ours, theirs] = test::make_socket_pair(type);
    Outcome outcome = run({.out = theirs.get()});
    std::array<char, 64> record{};
    const ssize_t got = recv(ours.get(), record.data(), record.size(), MSG_DONTWAIT);
    return {outcome, got > 0 ? std::string(record.data(), static_cast<std::size_t>(got)) : ""};
}

// The terminal's line discipline turns the line feed into CR LF, and may
// hand the bytes over a moment after the writer has gone.
Delivery to_terminal()
{
    const auto [controller, terminal] = test::make_pty();
    Outcome outcome = test::run_hello({.out = terminal.get()});
    std::string received;
    pollfd ready{controller.get(), POLLIN, 0};
    while (received.size() < line.size() + 1 && poll(&ready, 1, 10'000) == 1)
        received += test::drain(controller.get());
    return {outcome, received};
}

struct Target : test::Row {
    std::function<Delivery()> run;
    std::string expected;
    bool needs_dynamic = false;
};

class Delivers : public testing::TestWithParam<Target> {};

TEST_P(Delivers, ExactlyTheLineWithStatusZero)
{
    if (GetParam().needs_dynamic && test::dynamic_program() == nullptr)
        GTEST_SKIP() << test::no_dynamic_program;
    const auto [outcome, received] = GetParam().run();
    EXPECT_TRUE(outcome.exited_with(0)) << outcome.describe();
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(received, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Targets, Delivers,
    testing::Values(Target{{"RegularFile"}, [] { return to_file(O_WRONLY | O_TRUNC); }, line},
        Target{{"FileInAppendMode"}, [] { return to_file(O_WRONLY | O_APPEND, "before\n"); }, "before\n" + line},
        Target{{"Pipe"}, to_pipe, line}, Target{{"StreamSocket"}, [] { return to_socket(SOCK_STREAM); }, line},
        Target{{"SeqpacketSocketOneRecord"}, [] { return to_socket(SOCK_SEQPACKET); }, line},
        Target{{"DatagramSocketOneRecord"}, [] { return to_socket(SOCK_DGRAM); }, line},
        Target{{"SeqpacketSocketOneRecordUnbufferedOnEntry"},
            [] { return to_socket(SOCK_SEQPACKET, test::run_hello_unbuffered); }, line, true},
        Target{{"DatagramSocketOneRecordUnbufferedOnEntry"},
            [] { return to_socket(SOCK_DGRAM, test::run_hello_unbuffered); }, line, true},
        Target{{"Terminal"}, to_terminal, "Hello, World!\r\n"}),
    test::RowName{});

// Nothing can be read back from /dev/null; what counts is the status.
TEST(DevNull, TakesTheLineWithStatusZero)
{
    const Fd null = test::open_file("/dev/null", O_WRONLY);
    const Outcome outcome = test::run_hello({.out = null.get()});
    EXPECT_TRUE(outcome.exited_with(0)) << outcome.describe();
    EXPECT_EQ(outcome.err, "");
}

// A run whose output is refused, and the reason its diagnostic must give.
struct Fault : test::Row {
    std::function<Outcome()> run;
    std::string reason; // empty: no reason could be given
};

// Stdout opened on path with flags, whether or not they allow writing.
Outcome to_opened(const std::string& path, int flags)
{
    const Fd fd = test::open_file(path, flags);
    return test::run_hello({.out = fd.get()});
}

// Only async-signal-safe calls here: the child of a fork.
bool write_file(const char* path, const std::string& text)
{
    const int fd = open(path, O_WRONLY | O_CLOEXEC);
    const bool written = fd >= 0 && write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    if (fd >= 0)
        close(fd);
    return written;
}

// Namespaces of the calling process's own, of the kinds in flags: directly
// where it may make them (root), or else inside a user namespace of its
// own, in which an ordinary user may. The user and group ids map to
// themselves.
struct IdMaps {
    std::string uid;
    std::string gid;
};

IdMaps own_ids()
{
    const auto to_itself = [](unsigned id) { return std::to_string(id) + " " + std::to_string(id) + " 1\n"; };
    return {to_itself(getuid()), to_itself(getgid())};
}

bool enter_own_namespaces(int flags, const IdMaps& maps)
{
    if (unshare(flags) == 0)
        return true;
    return unshare(CLONE_NEWUSER | flags) == 0 && write_file("/proc/self/setgroups", "deny") &&
        write_file("/proc/self/uid_map", maps.uid) && write_file("/proc/self/gid_map", maps.gid);
}

// A real full filesystem: a tiny tmpfs, filled, in a mount namespace of the
// child's own, so nothing outside the child sees it.
Outcome to_full_filesystem()
{
    const std::string dir = test::temp_path("full");
    const std::string fill_path = dir + "/fill";
    const std::string out_path = dir + "/out";
    const IdMaps maps = own_ids();
    const std::string hello = HELLO_PATH;
    return test::run_child({}, [&] {
        if (!enter_own_namespaces(CLONE_NEWNS, maps)) {
            std::fputs("cannot make a mount namespace, neither directly nor in a user namespace", stderr);
            _exit(test::cannot_set_up);
        }
        if ((mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) ||
            mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=16k") != 0) {
            std::fputs("cannot mount a tmpfs", stderr);
            _exit(test::cannot_set_up);
        }
        const int fill = open(fill_path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        const std::array<char, 4096> block{};
        while (write(fill, block.data(), block.size()) > 0) {}
        const int out = open(out_path.c_str(), O_WRONLY | O_CREAT, 0600);
        dup2(out, 1);
        std::array<char*, 2> argv{const_cast<char*>(hello.c_str()), nullptr};
        std::array<char*, 1> envp{nullptr};
        execve(argv[0], argv.data(), envp.data());
    });
}

// A file whose write or close fails with error, as a filesystem's may: NFS
// and some FUSE filesystems report a failed write-back only at the close,
// after everything written was taken.
Outcome to_file_refusing(long call, int error)
{
    const std::string path = test::temp_path("refusing");
    const Fd file = test::open_file(path, O_WRONLY | O_CREAT | O_TRUNC);
    Outcome outcome = test::run_hello({.out = file.get(), .refused = test::RefusedCall{call, error}});
    if (call == SYS_close && !outcome.exited_with(test::cannot_set_up)) {
        EXPECT_EQ(test::read_file(path), line) << "the line was taken before the close failed";
    }
    return outcome;
}

// Where the write has failed already, the close's failure must not take its
// place in the diagnostic.
Outcome to_full_device_whose_close_fails()
{
    const Fd full = test::open_file("/dev/full", O_WRONLY);
    return test::run_hello({.out = full.get(), .refused = test::RefusedCall{SYS_close, EIO}});
}

// Why a run of the dynamically linked program, with the failing allocator
// preloaded or without, cannot be made here, or nullptr where it can.
const char* dynamic_unavailable(bool failing_malloc)
{
    if (test::dynamic_program() == nullptr)
        return test::no_dynamic_program;
    if (failing_malloc && std::string_view{FAILING_MALLOC_PATH}.empty())
        return "the sanitizers' allocator must serve every allocation, so the failing one cannot take its place";
    return nullptr;
}

// A run of the dynamically linked build, its stdout on /dev/full, with shims
// preloaded: the allocator that fails (FAILING_MALLOC=first or every) and
// the setvbuf that leaves stdout unbuffered, so that the text itself is
// refused. stderr_buffering, where given, is stdbuf's -e argument. Where
// refused is given, stdout is /dev/null, and that call on it fails instead.
struct Shims {
    bool unbuffered_stdout = false;
    std::string failing_malloc{};
    std::string stderr_buffering{};
    std::optional<test::RefusedCall> refused{};
};

Outcome dynamic_to_full_device(const Shims& shims, int err = test::captured)
{
    if (const char* why = dynamic_unavailable(!shims.failing_malloc.empty()))
        return test::run_child({}, [why] {
            std::fputs(why, stderr);
            _exit(test::cannot_set_up);
        });
    std::vector<std::string> preloads;
    if (shims.unbuffered_stdout)
        preloads.emplace_back(UNBUFFERED_STDOUT_PATH);
    if (!shims.failing_malloc.empty())
        preloads.emplace_back(FAILING_MALLOC_PATH);
    test::Command command = test::dynamic_hello(
        shims.stderr_buffering.empty() ? std::vector<std::string>{} : std::vector{"-e" + shims.stderr_buffering},
        preloads);
    if (!shims.failing_malloc.empty())
        command.env.push_back("FAILING_MALLOC=" + shims.failing_malloc);
    const Fd out = test::open_file(shims.refused ? "/dev/null" : "/dev/full", O_WRONLY);
    return test::run_program({.out = out.get(), .err = err, .refused = shims.refused}, command);
}

Outcome to_pipe_read_end()
{
    const test::Pipe pipe = test::make_pipe();
    return test::run_hello({.out = pipe.read.get()});
}

// How a signal stands when hello starts.
enum class Disposition { at_default, ignored, blocked };

Outcome run_with(test::Setup setup, int signal, Disposition disposition)
{
    if (disposition == Disposition::ignored)
        setup.ignored_signals.push_back(signal);
    if (disposition == Disposition::blocked)
        setup.blocked_signals.push_back(signal);
    return test::run_hello(setup);
}

Outcome to_gone_pipe_reader(Disposition sigpipe)
{
    test::Pipe pipe = test::make_pipe();
    pipe.read.reset();
    return run_with({.out = pipe.write.get()}, SIGPIPE, sigpipe);
}

Outcome to_gone_socket_peer(Disposition sigpipe)
{
    auto [ours, theirs] = test::make_socket_pair(SOCK_STREAM);
    ours.reset();
    return run_with({.out = theirs.get()}, SIGPIPE, sigpipe);
}

Outcome to_socket_shut_for_writing(Disposition sigpipe)
{
    const auto [ours, theirs] = test::make_socket_pair(SOCK_STREAM);
    shutdown(theirs.get(), SHUT_WR);
    return run_with({.out = theirs.get()}, SIGPIPE, sigpipe);
}

Outcome to_hung_up_terminal()
{
    auto [controller, terminal] = test::make_pty();
    controller.reset();
    return test::run_hello({.out = terminal.get()});
}

class Fails : public testing::TestWithParam<Fault> {};

TEST_P(Fails, AndSaysWhy)
{
    const Outcome outcome = GetParam().run();
    if (outcome.exited_with(test::cannot_set_up))
        GTEST_SKIP() << outcome.err;
    const std::string& reason = GetParam().reason;
    EXPECT_TRUE(outcome.exited_with(1)) << outcome.describe();
    EXPECT_EQ(outcome.err, "hello: write error" + (reason.empty() ? "" : ": " + reason) + "\n");
}

INSTANTIATE_TEST_SUITE_P(FullDevice, Fails,
    testing::Values(Fault{{"DevFull"}, [] { return to_opened("/dev/full", O_WRONLY); }, "No space left on device"},
        Fault{{"FullFilesystem"}, to_full_filesystem, "No space left on device"},
        // Reporting a failed close needs no memory.
        Fault{{"DevFullAndEveryAllocationFails"}, [] { return dynamic_to_full_device({.failing_malloc = "every"}); },
            "No space left on device"},
        Fault{{"TextRefused"}, [] { return dynamic_to_full_device({.unbuffered_stdout = true}); },
            "No space left on device"},
        // The C++ runtime's emergency pool makes good the exception's own
        // allocation, but not the message's too.
        Fault{{"TextRefusedAndFirstAllocationFails"},
            [] { return dynamic_to_full_device({.unbuffered_stdout = true, .failing_malloc = "first"}); },
            "No space left on device"},
        // The text's own write raises the error, which main describes.
        Fault{{"TextRefusedWithAnUnknownErrno"},
            [] {
                return dynamic_to_full_device({.unbuffered_stdout = true, .refused = test::RefusedCall{SYS_write, 41}});
            },
            std::strerror(41)},
        Fault{{"TextRefusedAndEveryAllocationFails"},
            [] { return dynamic_to_full_device({.unbuffered_stdout = true, .failing_malloc = "every"}); }, ""},
        Fault{{"WriteBackFailsAtClose"}, [] { return to_file_refusing(SYS_close, EIO); }, "Input/output error"},
        Fault{{"DevFullAndCloseFails"}, to_full_device_whose_close_fails, "No space left on device"}),
    test::RowName{});

// Every error number gets the C library's own words, a description or
// "Unknown error N": the longest description it has, numbers it has none
// for (41, 58 and 134 to 511 are unused; the kernel's own, such as NFS's
// 524, leak out of some filesystems) of two, three and four digits, up to
// the largest, at the write and at the close.
std::vector<Fault> error_numbers()
{
    std::vector<Fault> faults;
    for (const auto& refusal : {std::pair{"Write", SYS_write}, std::pair{"Close", SYS_close}})
        for (const int error : {EILSEQ, 41, 200, 524, 1000, 4095})
            faults.push_back({{refusal.first + std::string{"Error"} + std::to_string(error)},
                [call = refusal.second, error] { return to_file_refusing(call, error); }, std::strerror(error)});
    return faults;
}

INSTANTIATE_TEST_SUITE_P(ErrorNumbers, Fails, testing::ValuesIn(error_numbers()), test::RowName{});

INSTANTIATE_TEST_SUITE_P(Unwritable, Fails,
    testing::Values(Fault{{"Closed"}, [] { return test::run_hello({.out = -1}); }, "Bad file descriptor"},
        Fault{{"ReadOnlyFile"}, [] { return to_opened(HELLO_PATH, O_RDONLY); }, "Bad file descriptor"},
        Fault{{"Directory"}, [] { return to_opened("/", O_RDONLY | O_DIRECTORY); }, "Bad file descriptor"},
        Fault{{"PathOnly"}, [] { return to_opened(HELLO_PATH, O_PATH); }, "Bad file descriptor"},
        Fault{{"PipeReadEnd"}, to_pipe_read_end, "Bad file descriptor"},
        Fault{{"HungUpTerminal"}, to_hung_up_terminal, "Input/output error"}),
    test::RowName{});

INSTANTIATE_TEST_SUITE_P(ReaderGoneSigpipeIgnored, Fails,
    testing::Values(Fault{{"Pipe"}, [] { return to_gone_pipe_reader(Disposition::ignored); }, "Broken pipe"},
        Fault{{"SocketPeerClosed"}, [] { return to_gone_socket_peer(Disposition::ignored); }, "Broken pipe"},
        Fault{
            {"SocketShutForWriting"}, [] { return to_socket_shut_for_writing(Disposition::ignored); }, "Broken pipe"}),
    test::RowName{});

INSTANTIATE_TEST_SUITE_P(ReaderGoneSigpipeBlocked, Fails,
    testing::Values(Fault{{"Pipe"}, [] { return to_gone_pipe_reader(Disposition::blocked); }, "Broken pipe"},
        Fault{{"SocketPeerClosed"}, [] { return to_gone_socket_peer(Disposition::blocked); }, "Broken pipe"},
        Fault{
            {"SocketShutForWriting"}, [] { return to_socket_shut_for_writing(Disposition::blocked); }, "Broken pipe"}),
    test::RowName{});

// The diagnostic leaves in one write(2), however stderr is buffered, and
// even from the terminate handler, which ends the process without flushing
// stdio. A datagram-like socket as stderr keeps each write a record of its
// own.
struct Diagnosis : test::Row {
    std::function<Outcome(int err)> run;
    std::string expected;
};

class Diagnostic : public testing::TestWithParam<Diagnosis> {};

TEST_P(Diagnostic, LeavesInOneWrite)
{
    const auto [ours, theirs] = test::make_socket_pair(SOCK_SEQPACKET);
    const Outcome outcome = GetParam().run(theirs.get());
    if (outcome.exited_with(test::cannot_set_up))
        GTEST_SKIP() << outcome.err;
    EXPECT_TRUE(outcome.exited_with(1)) << outcome.describe();
    std::array<char, 256> record{};
    const ssize_t got = recv(ours.get(), record.data(), record.size(), MSG_DONTWAIT);
    EXPECT_EQ(std::string(record.data(), static_cast<std::size_t>(std::max<ssize_t>(got, 0))), GetParam().expected);
}

const std::string with_reason = "hello: write error: No space left on device\n";
const std::string without_reason = "hello: write error\n";

INSTANTIATE_TEST_SUITE_P(Stderr, Diagnostic,
    testing::Values(Diagnosis{{"WithReason"},
                        [](int err) {
                            const Fd full = test::open_file("/dev/full", O_WRONLY);
                            return test::run_hello({.out = full.get(), .err = err});
                        },
                        with_reason},
        Diagnosis{{"WithReasonStderrLineBuffered"},
            [](int err) { return dynamic_to_full_device({.stderr_buffering = "L"}, err); }, with_reason},
        Diagnosis{{"WithReasonStderrFullyBuffered"},
            [](int err) { return dynamic_to_full_device({.stderr_buffering = "4096"}, err); }, with_reason},
        // Smaller than the line, a buffer that stdio would write out in pieces.
        Diagnosis{{"WithReasonStderrBufferSmallerThanTheLine"},
            [](int err) { return dynamic_to_full_device({.stderr_buffering = "8"}, err); }, with_reason},
        Diagnosis{{"WithoutReason"},
            [](int err) { return dynamic_to_full_device({.unbuffered_stdout = true, .failing_malloc = "every"}, err); },
            without_reason},
        Diagnosis{{"WithoutReasonStderrFullyBuffered"},
            [](int err) {
                return dynamic_to_full_device(
                    {.unbuffered_stdout = true, .failing_malloc = "every", .stderr_buffering = "4096"}, err);
            },
            without_reason}),
    test::RowName{});

// libc++'s exit flushes stdout, so a program that closed the stream would
// have it used once closed. The guard preloaded here fails the run on any
// stdio call on stdout after fclose(stdout), in whichever build it is.
struct Guarded : test::Row {
    const char* target; // nullptr: stdout closed
    int status;
};

class StdoutGuard : public testing::TestWithParam<Guarded> {};

TEST_P(StdoutGuard, SeesNoUseOfAClosedStdout)
{
    if (const char* why = dynamic_unavailable(false))
        GTEST_SKIP() << why;
    const Fd out = GetParam().target == nullptr ? Fd{} : test::open_file(GetParam().target, O_WRONLY);
    const Outcome outcome = test::run_program({.out = out.get()}, test::dynamic_hello({}, {STDOUT_GUARD_PATH}));
    EXPECT_TRUE(outcome.exited_with(GetParam().status)) << outcome.describe();
}

INSTANTIATE_TEST_SUITE_P(Runs, StdoutGuard,
    testing::Values(Guarded{{"Delivered"}, "/dev/null", 0}, Guarded{{"Refused"}, "/dev/full", 1},
        Guarded{{"StdoutClosed"}, nullptr, 1}),
    test::RowName{});

// A reader that is gone kills hello by SIGPIPE at its default, as it kills
// any filter, and nothing is said.
struct Gone : test::Row {
    std::function<Outcome(Disposition)> run;
};

class ReaderGoneSigpipeDefault : public testing::TestWithParam<Gone> {};

TEST_P(ReaderGoneSigpipeDefault, KillsSilently)
{
    const Outcome outcome = GetParam().run(Disposition::at_default);
    EXPECT_TRUE(outcome.killed_by(SIGPIPE)) << outcome.describe();
    EXPECT_EQ(outcome.err, "");
}

INSTANTIATE_TEST_SUITE_P(Targets, ReaderGoneSigpipeDefault,
    testing::Values(Gone{{"Pipe"}, to_gone_pipe_reader}, Gone{{"SocketPeerClosed"}, to_gone_socket_peer},
        Gone{{"SocketShutForWriting"}, to_socket_shut_for_writing}),
    test::RowName{});

// The first process of a PID namespace, as a container's is, is not killed
// by a signal at its default disposition that the kernel raises: SIGPIPE
// and SIGXFSZ leave it to the write's error, which hello reports. The test
// makes the namespace in the child, whose own child is its first process,
// and passes on how that ended.
struct FirstProcess : test::Row {
    std::function<test::Setup(std::vector<Fd>& held)> setup;
    std::string reason;
};

class AsPidOne : public testing::TestWithParam<FirstProcess> {};

TEST_P(AsPidOne, ExitsOneWhereTheSignalIsDropped)
{
    std::vector<Fd> held;
    const test::Setup setup = GetParam().setup(held);
    const IdMaps maps = own_ids();
    test::Command command = test::hello_command();
    std::vector<char*> argv = test::exec_array(command.args);
    std::vector<char*> envp = test::exec_array(command.env);
    const Outcome outcome = test::run_child(setup, [&] {
        if (!enter_own_namespaces(CLONE_NEWPID, maps)) {
            std::fputs("cannot make a PID namespace, neither directly nor in a user namespace", stderr);
            _exit(test::cannot_set_up);
        }
        const pid_t first = fork();
        if (first == 0) {
            static_cast<void>(close_range(3, ~0U, 0));
            execve(argv[0], argv.data(), envp.data());
            _exit(test::child_failed);
        }
        int status = 0;
        if (first < 0 || waitpid(first, &status, 0) != first)
            _exit(test::child_failed);
        if (WIFSIGNALED(status)) {
            signal(WTERMSIG(status), SIG_DFL);
            raise(WTERMSIG(status));
        }
        _exit(WIFEXITED(status) ? WEXITSTATUS(status) : test::child_failed);
    });
    if (outcome.exited_with(test::cannot_set_up))
        GTEST_SKIP() << outcome.err;
    EXPECT_TRUE(outcome.exited_with(1)) << outcome.describe();
    EXPECT_EQ(outcome.err, "hello: write error: " + GetParam().reason + "\n");
}

INSTANTIATE_TEST_SUITE_P(SignalsAtDefault, AsPidOne,
    testing::Values(FirstProcess{{"PipeReaderGone"},
                        [](std::vector<Fd>& held) {
                            test::Pipe pipe = test::make_pipe();
                            held.push_back(std::move(pipe.write));
                            return test::Setup{.out = held.back().get()};
                        },
                        "Broken pipe"},
        FirstProcess{{"FileSizeLimit"},
            [](std::vector<Fd>& held) {
                held.push_back(test::open_file(test::temp_path("limited"), O_WRONLY | O_CREAT | O_TRUNC));
                return test::Setup{.out = held.back().get(), .limits = {{RLIMIT_FSIZE, 0}}};
            },
            "File too large"}),
    test::RowName{});

// A write(2) that takes nothing and reports no error makes the C library's
// stdio try again for ever. The memory that /proc/self/mem, opened before
// the exec, stood for is gone after it, and every write to it returns 0: the
// run spins until its CPU-time limit kills it, having said nothing.
TEST(ZeroCountWrites, SpinUntilKilled)
{
    const std::string hello = HELLO_PATH;
    const Outcome outcome = test::run_child({.limits = {{RLIMIT_CPU, 1}}}, [&hello] {
        const int mem = open("/proc/self/mem", O_WRONLY);
        if (mem < 0 || dup2(mem, 1) != 1) {
            std::fputs("cannot open /proc/self/mem for writing", stderr);
            _exit(test::cannot_set_up);
        }
        std::array<char*, 2> argv{const_cast<char*>(hello.c_str()), nullptr};
        std::array<char*, 1> envp{nullptr};
        execve(argv[0], argv.data(), envp.data());
    });
    if (outcome.exited_with(test::cannot_set_up))
        GTEST_SKIP() << outcome.err;
    // At the hard limit the kernel sends SIGKILL, and at the soft one SIGXCPU.
    EXPECT_TRUE(outcome.killed_by(SIGKILL) || outcome.killed_by(SIGXCPU)) << outcome.describe();
    EXPECT_EQ(outcome.err, "");
}

// A file-size limit lets part of the line through: what fitted stays, and
// the status says whether all of it did. The write the limit refuses raises
// SIGXFSZ, which kills hello unless it is ignored, as for any program.
struct SizeLimit : test::Row {
    rlim_t limit;
    Disposition sigxfsz;
};

class FileSizeLimit : public testing::TestWithParam<SizeLimit> {};

TEST_P(FileSizeLimit, KeepsWhatFittedAndTellsTheTruth)
{
    const rlim_t limit = GetParam().limit;
    const Disposition sigxfsz = GetParam().sigxfsz;
    const std::string path = test::temp_path("limited");
    const Fd file = test::open_file(path, O_WRONLY | O_CREAT | O_TRUNC);
    const Outcome outcome = run_with({.out = file.get(), .limits = {{RLIMIT_FSIZE, limit}}}, SIGXFSZ, sigxfsz);

    EXPECT_EQ(test::read_file(path), line.substr(0, limit));
    if (limit >= line.size()) {
        EXPECT_TRUE(outcome.exited_with(0)) << outcome.describe();
        EXPECT_EQ(outcome.err, "");
    } else if (sigxfsz == Disposition::at_default) {
        EXPECT_TRUE(outcome.killed_by(SIGXFSZ)) << outcome.describe();
        EXPECT_EQ(outcome.err, "");
    } else {
        EXPECT_TRUE(outcome.exited_with(1)) << outcome.describe();
        EXPECT_EQ(outcome.err, "hello: write error: File too large\n");
    }
}

INSTANTIATE_TEST_SUITE_P(Limits, FileSizeLimit,
    testing::Values(SizeLimit{{"NoneFitsSigxfszIgnored"}, 0, Disposition::ignored},
        SizeLimit{{"OneByteSigxfszIgnored"}, 1, Disposition::ignored},
        SizeLimit{{"TextOnlySigxfszIgnored"}, 13, Disposition::ignored},
        SizeLimit{{"ExactlyTheLine"}, 14, Disposition::ignored}, SizeLimit{{"OneByteSpare"}, 15, Disposition::ignored},
        SizeLimit{{"TextOnlySigxfszDefault"}, 13, Disposition::at_default},
        SizeLimit{{"PartOfTheTextSigxfszBlocked"}, 5, Disposition::blocked},
        SizeLimit{{"PartOfTheTextSigxfszDefault"}, 5, Disposition::at_default}),
    test::RowName{});

// When stderr is broken too, the diagnostic is lost, but the status is not.
struct BrokenStderr : test::Row {
    std::function<Fd()> open; // an Fd holding nothing leaves stderr closed
    Disposition sigpipe;
    int signal; // 0: must exit 1
};

Fd gone_pipe()
{
    test::Pipe pipe = test::make_pipe();
    return std::move(pipe.write);
}

class DiagnosticLost : public testing::TestWithParam<BrokenStderr> {};

TEST_P(DiagnosticLost, StillFailsTheRun)
{
    const BrokenStderr& broken = GetParam();
    const Fd out = test::open_file("/dev/full", O_WRONLY);
    const Fd err = broken.open();
    const Outcome outcome = run_with({.out = out.get(), .err = err.get()}, SIGPIPE, broken.sigpipe);
    if (broken.signal == 0)
        EXPECT_TRUE(outcome.exited_with(1)) << outcome.describe();
    else
        EXPECT_TRUE(outcome.killed_by(broken.signal)) << outcome.describe();
}

INSTANTIATE_TEST_SUITE_P(Stderr, DiagnosticLost,
    testing::Values(
        BrokenStderr{{"FullDevice"}, [] { return test::open_file("/dev/full", O_WRONLY); }, Disposition::at_default, 0},
        BrokenStderr{{"Closed"}, [] { return Fd{}; }, Disposition::at_default, 0},
        BrokenStderr{{"ReadOnly"}, [] { return test::open_file("/dev/null", O_RDONLY); }, Disposition::at_default, 0},
        BrokenStderr{{"GonePipeSigpipeIgnored"}, gone_pipe, Disposition::ignored, 0},
        BrokenStderr{{"GonePipeSigpipeBlocked"}, gone_pipe, Disposition::blocked, 0},
        BrokenStderr{{"GonePipeSigpipeDefault"}, gone_pipe, Disposition::at_default, SIGPIPE}),
    test::RowName{});

} // namespace
