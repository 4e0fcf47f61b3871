// SPDX-FileCopyrightText: 2026 the hello authors
// SPDX-License-Identifier: MIT

// Runs under valgrind's memcheck report no errors, on success and on failure.
// It checks a dynamically linked hello: in a static program it takes the C
// library's thread-local storage for uninitialised.

#include "child.hpp"

#include <string>
#include <string_view>

#include <fcntl.h>
#include <gtest/gtest.h>

namespace {

struct Case : test::Row {
    std::string target; // empty: stdout closed
    int status;
};

class Memcheck : public testing::TestWithParam<Case> {};

TEST_P(Memcheck, FindsNoErrors)
{
#ifdef HELLO_SANITIZED
    GTEST_SKIP() << "valgrind cannot run a sanitized program";
#else
    if (test::dynamic_program() == nullptr)
        GTEST_SKIP() << test::no_dynamic_program;
    if (std::string_view{VALGRIND_PATH}.empty())
        GTEST_SKIP() << "valgrind is not installed";
    const Case& run = GetParam();
    const std::string log = test::temp_path("memcheck.log");
    const test::Fd out = run.target.empty() ? test::Fd{} : test::open_file(run.target, O_WRONLY);
    const test::Outcome outcome = test::run_program({.out = out.get()},
        {{VALGRIND_PATH, "--error-exitcode=99", "--leak-check=full", "--log-file=" + log, test::dynamic_program()}});
    EXPECT_TRUE(outcome.exited_with(run.status)) << outcome.describe();
    EXPECT_NE(test::read_file(log).find("ERROR SUMMARY: 0 errors"), std::string::npos) << test::read_file(log);
#endif
}

INSTANTIATE_TEST_SUITE_P(Runs, Memcheck,
    testing::Values(
        Case{{"Delivered"}, "/dev/null", 0}, Case{{"FullDevice"}, "/dev/full", 1}, Case{{"ClosedStdout"}, "", 1}),
    test::RowName{});

} // namespace
