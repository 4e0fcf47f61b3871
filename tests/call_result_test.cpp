// SPDX-FileCopyrightText: 2026 the hello authors
// SPDX-License-Identifier: MIT

// Whatever write(2) and close(2) return, the status tells the truth: a call
// may fail without setting errno (a count above the one asked for, a
// negative value that is no error number), or take part of what it is
// given. A supervisor in the test answers the calls as a filesystem, a
// device or a tracer may.

#include "child.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/syscall.h>

#include <cerrno>
#include <climits>
#include <string>
#include <vector>

namespace {

using test::Answer;
using test::Outcome;

Answer fails(int error)
{
    return {Answer::Kind::fails, error};
}

Answer returns(long value)
{
    return {Answer::Kind::returns, value};
}

Answer takes(long count)
{
    return {Answer::Kind::takes, count};
}

const std::string line = "Hello, World!\n";
const std::string failed = "hello: write error\n";

std::string failed_because(const std::string& reason)
{
    return "hello: write error: " + reason + "\n";
}

struct Answered : test::Row {
    test::Supervised supervised;
    int status;
    std::string err;
    std::string received; // by stdout, a file; none where stdout is /dev/full
    bool to_full_device = false;
    // A count above the one asked for, in stdio's write of an unbuffered
    // stream, leaves glibc a remainder below zero, and it copies on past the
    // text until it faults, writing what memory held. hello buffers stdout
    // itself, so only a shim that undoes that can bring it about.
    bool overcounts = false;
};

// The same program, reached three ways: as built, dynamically linked, and
// dynamically linked with stdout left unbuffered, so that the text's own
// write raises the error rather than the flush at the close finding it.
struct Frame {
    const char* name;
    test::Command command;
    bool unbuffered;
};

std::vector<Frame> frames()
{
    std::vector<Frame> all{{"as built", test::hello_command(), false}};
    if (test::dynamic_program() != nullptr) {
        all.push_back({"dynamic", test::dynamic_hello({}), false});
        all.push_back({"dynamic, stdout unbuffered", test::dynamic_hello({}, {UNBUFFERED_STDOUT_PATH}), true});
    }
    return all;
}

class CallResult : public testing::TestWithParam<Answered> {};

TEST_P(CallResult, DecidesTheStatus)
{
    const Answered& row = GetParam();
    for (const Frame& frame : frames()) {
        if (frame.unbuffered && row.overcounts)
            continue;
        SCOPED_TRACE(frame.name);
        const std::string path = test::temp_path("answered");
        const test::Fd out = test::open_file(row.to_full_device ? "/dev/full" : path, O_WRONLY | O_CREAT | O_TRUNC);
        const Outcome outcome = test::run_program({.out = out.get(), .supervised = row.supervised}, frame.command);
        if (outcome.exited_with(test::cannot_set_up))
            GTEST_SKIP() << outcome.err;
        EXPECT_TRUE(outcome.exited_with(row.status)) << outcome.describe();
        EXPECT_EQ(outcome.err, row.err);
        if (!row.to_full_device) {
            EXPECT_EQ(test::read_file(path), row.received);
        }
    }
}

test::Supervised stdout_writes(std::vector<Answer> answers)
{
    return {SYS_write, 1, std::move(answers)};
}

// The line is one write(2) where stdout is buffered, and two (the text, then
// the line feed) where it is not; a count is all or part of either.
INSTANTIATE_TEST_SUITE_P(Write, CallResult,
    testing::Values(Answered{{"Error"}, stdout_writes({fails(EIO)}), 1, failed_because("Input/output error"), ""},
        Answered{{"LargestErrorNumber"}, stdout_writes({returns(-4095)}), 1, failed_because("Unknown error 4095"), ""},
        Answered{{"NegativeButNoErrorNumber"}, stdout_writes({returns(-4096)}), 1, failed, ""},
        Answered{{"MostNegative"}, stdout_writes({returns(LONG_MIN)}), 1, failed, ""},
        Answered{{"MoreThanAsked"}, stdout_writes({returns(15)}), 1, failed, "", false, true},
        Answered{{"FarMoreThanAsked"}, stdout_writes({returns(LONG_MAX)}), 1, failed, "", false, true},
        Answered{{"WholeCount"}, stdout_writes({}), 0, "", line},
        Answered{{"PartThenTheRest"}, stdout_writes({takes(5)}), 0, "", line},
        Answered{{"PartThenError"}, stdout_writes({takes(5), fails(ENOSPC)}), 1,
            failed_because("No space left on device"), "Hello"},
        Answered{{"PartThenNoErrorNumber"}, stdout_writes({takes(5), returns(-4096)}), 1, failed, "Hello"},
        Answered{
            {"PartThenMoreThanTheRest"}, stdout_writes({takes(5), returns(100)}), 1, failed, "Hello", false, true}),
    test::RowName{});

test::Supervised stdout_close(Answer answer)
{
    return {SYS_close, 1, {answer}};
}

// close(2) returns 0 or fails: anything else is a failure too, and the line
// had been taken before it.
INSTANTIATE_TEST_SUITE_P(Close, CallResult,
    testing::Values(Answered{{"Succeeds"}, stdout_close(returns(0)), 0, "", line},
        Answered{{"Error"}, stdout_close(fails(EIO)), 1, failed_because("Input/output error"), line},
        Answered{{"Positive"}, stdout_close(returns(1)), 1, failed, line},
        Answered{{"NegativeButNoErrorNumber"}, stdout_close(returns(-4096)), 1, failed, line}),
    test::RowName{});

test::Supervised stderr_writes(std::vector<Answer> answers)
{
    return {SYS_write, 2, std::move(answers)};
}

// The diagnostic's own write(2): what stderr takes in part is completed, and
// a write that takes nothing ends the attempt rather than repeating it for
// ever. Stdout is /dev/full.
INSTANTIATE_TEST_SUITE_P(Diagnostic, CallResult,
    testing::Values(
        Answered{{"TakenInPart"}, stderr_writes({takes(7)}), 1, failed_because("No space left on device"), "", true},
        Answered{{"TakenOneByteAtATime"}, stderr_writes(std::vector<Answer>(50, takes(1))), 1,
            failed_because("No space left on device"), "", true},
        Answered{{"NothingTaken"}, stderr_writes({returns(0)}), 1, "", "", true},
        Answered{{"PartThenNothing"}, stderr_writes({takes(7), returns(0)}), 1, "hello: ", "", true},
        Answered{{"Refused"}, stderr_writes({fails(EIO)}), 1, "", "", true}),
    test::RowName{});

} // namespace
