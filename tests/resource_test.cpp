// SPDX-FileCopyrightText: 2026 the hello authors
// SPDX-License-Identifier: MIT

// Under a limit on address space, data, stack or descriptors, the program
// ends in a status, never a crash of its own, and needs no more to fail than
// to succeed: with too little to start, the C library's start-up (killed by
// SIGSEGV or exiting 127) or the loader (exiting 127) ends it before it
// writes anything; from the first limit at which it can run, every run
// delivers its line or reports the failure. Under a stack limit that holds
// wherever the stack starts.

#include "child.hpp"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/syscall.h>

namespace {

enum class Result { not_started, delivered, refused, other };

const char* name(Result result)
{
    switch (result) {
    case Result::not_started:
        return "not started";
    case Result::delivered:
        return "delivered";
    case Result::refused:
        return "refused";
    case Result::other:
        break;
    }
    return "other";
}

constexpr rlim_t kib = 1024;

// What refuses the line: /dev/full, or where call is set, a call on stdout
// that fails with an errno.
struct Refusal {
    std::string name;
    std::optional<test::RefusedCall> call;
};

struct Sweep : test::Row {
    bool dynamic; // test::dynamic_program(), not the program under test
    int resource;
    rlim_t from;
    rlim_t to;
    rlim_t step;
    // Where the stack and the libraries land moves what fits under a small
    // stack limit from run to run; with randomisation off, each limit gives
    // one answer.
    bool fixed_addresses = false;
    // Where in its page the stack starts decides how much of a small limit
    // is left to the program. One ignored argument of 0 to this many bytes,
    // in steps of padding_step, moves the start across the positions in a
    // page (the C library aligns the stack to 16 bytes); 0 runs the sweep
    // once, without it.
    std::size_t most_padding = 0;
    // The ways the line is refused, each tried at every limit after the
    // run that delivers it.
    std::vector<Refusal> refusals{};
};

// The first limit at which the line must be delivered, where the sweep
// fixes one: the static program opens nothing, and a dynamic one's loader
// needs one descriptor past the three standard ones to open its libraries.
std::optional<rlim_t> first_delivering(const Sweep& sweep)
{
    if (sweep.resource != RLIMIT_NOFILE)
        return std::nullopt;
    return sweep.dynamic || !test::static_program() ? 4 : 0;
}

#ifdef HELLO_SANITIZED
// A sanitized run starts the sanitizers' run-time too, at some eight times
// the cost of a plain run, so those builds take every fourth position.
constexpr std::size_t padding_step = 256;
#else
constexpr std::size_t padding_step = 64;
#endif

// One run under limit, to a file, or refused where refusal is given.
Result run_limited(const Sweep& sweep, std::size_t padding, rlim_t limit, const Refusal* refusal, std::string& detail)
{
    const std::string path = test::temp_path("limited");
    const bool refused = refusal != nullptr;
    const bool to_full_device = refused && !refusal->call;
    const test::Fd out =
        to_full_device ? test::open_file("/dev/full", O_WRONLY) : test::open_file(path, O_WRONLY | O_CREAT | O_TRUNC);
    test::Command command =
        test::hello_command(padding == 0 ? std::vector<std::string>{} : std::vector{std::string(padding, 'x')});
    if (sweep.dynamic)
        command.args[0] = test::dynamic_program();
    const test::Fd null = test::open_file("/dev/null", O_RDONLY);
    const test::Outcome outcome = test::run_program({.in = null.get(),
                                                        .out = out.get(),
                                                        .limits = {{sweep.resource, limit}},
                                                        .fixed_addresses = sweep.fixed_addresses,
                                                        .refused = refused ? refusal->call : std::nullopt},
        command);
    const std::string written = to_full_device ? "" : test::read_file(path);
    detail = outcome.describe();

    // The kernel itself may find no room for the arguments under the limit.
    const bool exec_refused = outcome.exited_with(test::child_failed) &&
        outcome.err.find("exec failed (errno " + std::to_string(E2BIG) + ")") != std::string::npos;
    if (written.empty() && outcome.err.find("hello: write error") == std::string::npos &&
        (outcome.killed_by(SIGSEGV) || outcome.exited_with(127) || exec_refused))
        return Result::not_started;
    if (!refused && outcome.exited_with(0) && written == "Hello, World!\n" && outcome.err.empty())
        return Result::delivered;
    // Reporting needs no memory, so the reason, the C library's own words for
    // the error, is never left out.
    if (!refused)
        return Result::other;
    const int error = refusal->call ? refusal->call->error : ENOSPC;
    if (outcome.exited_with(1) && outcome.err == "hello: write error: " + std::string{std::strerror(error)} + "\n")
        return Result::refused;
    return Result::other;
}

// What the first run to go wrong in a sweep at one stack position gave, or
// nothing where none did.
std::string first_fault(const Sweep& sweep, std::size_t padding)
{
    const std::optional<rlim_t> starts_at = first_delivering(sweep);
    // The delivered run first, then each refusal.
    std::vector<const Refusal*> runs{nullptr};
    for (const Refusal& refusal : sweep.refusals)
        runs.push_back(&refusal);
    bool started = false;
    for (rlim_t limit = sweep.from; limit <= sweep.to; limit += sweep.step) {
        for (const Refusal* refusal : runs) {
            const bool refused = refusal != nullptr;
            std::string detail;
            const Result result = run_limited(sweep, padding, limit, refusal, detail);
            if (!started && result == Result::delivered && starts_at && limit != *starts_at)
                return "first delivered at limit " + std::to_string(limit) + ", not at " + std::to_string(*starts_at);
            started = started || result == Result::delivered;
            const Result expected = refused ? Result::refused : Result::delivered;
            if (result == Result::other || (started && result != expected))
                return "limit " + std::to_string(limit) + ", " + (refused ? refusal->name : "the line delivered") +
                    ": " + name(result) + ", " + detail;
        }
    }
    return started ? "" : "the program never ran under any of the limits";
}

class ResourceLimit : public testing::TestWithParam<Sweep> {};

TEST_P(ResourceLimit, EndsInAStatusOnceTheProgramCanStart)
{
    const Sweep& sweep = GetParam();
#ifdef HELLO_SANITIZED
    if (sweep.resource == RLIMIT_AS || sweep.resource == RLIMIT_DATA)
        GTEST_SKIP() << "the sanitizers' run-time maps terabytes of shadow memory as it starts, far past these limits";
#endif
    if (sweep.dynamic && test::dynamic_program() == nullptr)
        GTEST_SKIP() << test::no_dynamic_program;
    const test::Fd null = test::open_file("/dev/null", O_WRONLY);
    const test::Outcome probe = test::run_hello({.out = null.get(), .refused = test::RefusedCall{SYS_close, EIO}});
    if (probe.exited_with(test::cannot_set_up))
        GTEST_SKIP() << probe.err;
    for (std::size_t padding = 0; padding <= sweep.most_padding; padding += padding_step) {
        const std::string fault = first_fault(sweep, padding);
        ASSERT_EQ(fault, "") << "with an argument of " << padding << " bytes";
    }
}

// The ways the line is refused: /dev/full; and a close or a write that
// fails with the longest description the C library has, or with numbers it
// has none for. The memory sweeps take one of those, since the unknown ones
// differ only in their digits.
const Refusal dev_full{"/dev/full", std::nullopt};

Refusal refused_at(long call, int error)
{
    return {std::string{call == SYS_close ? "close" : "write"} + " fails with errno " + std::to_string(error),
        test::RefusedCall{call, error}};
}

std::vector<Sweep> sweeps()
{
    const std::vector<Refusal> every{dev_full, refused_at(SYS_close, EILSEQ), refused_at(SYS_close, 41),
        refused_at(SYS_close, 200), refused_at(SYS_close, 524), refused_at(SYS_write, 41)};
    const std::vector<Refusal> unnamed{dev_full, refused_at(SYS_close, 41)};
    return {Sweep{{"AddressSpace"}, false, RLIMIT_AS, 0, 16 * kib * kib, 16 * kib, false, 0, unnamed},
        Sweep{{"AddressSpaceDynamicBuild"}, true, RLIMIT_AS, 0, 16 * kib * kib, 16 * kib, false, 0, unnamed},
        Sweep{{"Data"}, false, RLIMIT_DATA, 0, 2 * kib * kib, 4 * kib, false, 0, unnamed},
        Sweep{{"DataDynamicBuild"}, true, RLIMIT_DATA, 0, 2 * kib * kib, 4 * kib, false, 0, unnamed},
        // The kernel grants stack in whole pages, so a limit between two
        // multiples of a page acts as the lower one.
        Sweep{{"Stack"}, false, RLIMIT_STACK, 0, 64 * kib, 4 * kib, true, 4 * kib, every},
        Sweep{{"StackDynamicBuild"}, true, RLIMIT_STACK, 0, 64 * kib, 4 * kib, true, 4 * kib, every},
        Sweep{{"Descriptors"}, false, RLIMIT_NOFILE, 0, 8, 1, false, 0, unnamed},
        Sweep{{"DescriptorsDynamicBuild"}, true, RLIMIT_NOFILE, 0, 8, 1, false, 0, unnamed}};
}

INSTANTIATE_TEST_SUITE_P(Limits, ResourceLimit, testing::ValuesIn(sweeps()), test::RowName{});

} // namespace
